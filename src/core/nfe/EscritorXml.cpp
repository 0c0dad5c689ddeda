/*
 * Writes the fiscal XML into a single string. abre and fecha append tags, and each field method
 * formats its value and wraps it between them. normalizarTexto and escaparXml turn free text into
 * element content. Nothing tracks open elements, so every abre needs a matching fecha from the
 * caller, in the schema's order. The *Opc variants decide absence themselves and write nothing for
 * it.
 */
#include "nfe/EscritorXml.h"

#include <cstdio>
#include <stdexcept>

namespace kestrova::nfe {

namespace {

// Latin-1 supplement letters U+00C0..U+00FF without their accents ('\0' keeps the character).
constexpr const char* semAcento[64] = {"A", "A", "A", "A", "A",  "A",  "AE", "C", "E", "E", "E",  "E", "I",
                                       "I", "I", "I", "D", "N",  "O",  "O",  "O", "O", "O", "x",  "O", "U",
                                       "U", "U", "U", "Y", "TH", "ss", "a",  "a", "a", "a", "a",  "a", "ae",
                                       "c", "e", "e", "e", "e",  "i",  "i",  "i", "i", "d", "n",  "o", "o",
                                       "o", "o", "o", "/", "o",  "u",  "u",  "u", "u", "y", "th", "y"};

// Maps a decoded code point to its ASCII replacement, or to nullptr when the character is kept.
// The Latin-1 letter block is looked up in the table by offset from its start.
const char* transliterar(unsigned cp) {
    if (cp >= 0xC0 && cp <= 0xFF) return semAcento[cp - 0xC0];
    switch (cp) {
    case 0xAA:
        return "a";
    case 0xBA:
        return "o";
    case 0xB0:
        return "o";
    case 0x2018:
    case 0x2019:
        return "'";
    case 0x201C:
    case 0x201D:
        return "\"";
    case 0x2013:
    case 0x2014:
        return "-";
    case 0x2026:
        return "...";
    default:
        return nullptr;
    }
}

} // namespace

std::string normalizarTexto(std::string_view texto, bool retirarAcentos) {
    std::string r;
    r.reserve(texto.size());
    for (std::size_t i = 0; i < texto.size();) {
        const auto c = static_cast<unsigned char>(texto[i]);
        // ASCII bytes are copied one by one, and every control byte, including tab, CR and LF,
        // becomes a blank.
        if (c < 0x80) {
            r += (c < 0x20 || c == 0x7F) ? ' ' : static_cast<char>(c);
            ++i;
            continue;
        }
        // The sequence length comes from the lead byte. A continuation byte or other invalid byte
        // in lead position throws, as does a sequence cut off by the end of the text.
        int n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > texto.size())
            throw std::invalid_argument("texto com codificação inválida (não UTF-8)");
        // The code point is decoded only to look up a transliteration; a character without one is
        // copied as its original bytes.
        unsigned cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
        for (int k = 1; k < n; ++k) {
            const auto cc = static_cast<unsigned char>(texto[i + k]);
            if ((cc & 0xC0) != 0x80)
                throw std::invalid_argument("texto com codificação inválida (não UTF-8)");
            cp = (cp << 6) | (cc & 0x3F);
        }
        const char* t = retirarAcentos ? transliterar(cp) : nullptr;
        if (t)
            r += t;
        else
            r.append(texto.substr(i, n));
        i += n;
    }
    // Trimming happens after control characters became blanks, so "\tABC\n" yields "ABC". A text
    // of blanks alone gives the empty string.
    const auto ini = r.find_first_not_of(' ');
    if (ini == std::string::npos) return {};
    const auto fim = r.find_last_not_of(' ');
    return r.substr(ini, fim - ini + 1);
}

void escaparXml(std::string& destino, std::string_view texto, bool atributo) {
    for (char c : texto) {
        switch (c) {
        case '&':
            destino += "&amp;";
            break;
        case '<':
            destino += "&lt;";
            break;
        case '>':
            destino += "&gt;";
            break;
        // Double quotes matter only inside attribute values, which abre always encloses in double
        // quotes.
        case '"':
            if (atributo)
                destino += "&quot;";
            else
                destino += c;
            break;
        // An XML parser's line-end handling would turn a literal CR into LF; the character
        // reference keeps it.
        case '\r':
            destino += "&#xD;";
            break;
        default:
            destino += c;
        }
    }
}

EscritorXml::EscritorXml(bool retirarAcentos, std::size_t reserva) : m_retirarAcentos(retirarAcentos) {
    m_xml.reserve(reserva);
}

// Attribute values are escaped but not normalized. Tag and attribute names are written as given.
void EscritorXml::abre(std::string_view tag, Atributos atributos) {
    m_xml += '<';
    m_xml += tag;
    for (const auto& [nome, valor] : atributos) {
        m_xml += ' ';
        m_xml += nome;
        m_xml += "=\"";
        escaparXml(m_xml, valor, true);
        m_xml += '"';
    }
    m_xml += '>';
}

void EscritorXml::fecha(std::string_view tag) {
    m_xml += "</";
    m_xml += tag;
    m_xml += '>';
}

void EscritorXml::valorBruto(std::string_view tag, std::string_view valor) {
    abre(tag);
    m_xml += valor;
    fecha(tag);
}

// Normalization errors are rethrown with the tag prefixed, so the message names the field whose
// encoding is bad.
void EscritorXml::campo(std::string_view tag, std::string_view texto) {
    std::string n;
    try {
        n = normalizarTexto(texto, m_retirarAcentos);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(std::string(tag) + ": " + e.what());
    }
    abre(tag);
    escaparXml(m_xml, n);
    fecha(tag);
}

void EscritorXml::campoOpc(std::string_view tag, std::string_view texto) {
    // Only blanks, tabs, CR and LF count as empty here; any other text goes on to campo.
    if (texto.find_first_not_of(" \t\r\n") == std::string_view::npos) return;
    campo(tag, texto);
}

void EscritorXml::inteiro(std::string_view tag, std::int64_t valor, int largura) {
    char buf[32];
    // largura 0 means no padding. cNF 1234 with largura 8 is written "00001234".
    std::snprintf(buf, sizeof buf, "%0*lld", largura, static_cast<long long>(valor));
    valorBruto(tag, buf);
}

void EscritorXml::inteiroOpc(std::string_view tag, std::int64_t valor, int largura) {
    if (valor != 0) inteiro(tag, valor, largura);
}

void EscritorXml::decimal(std::string_view tag, const Decimal& valor, Casas casas) {
    valorBruto(tag, valor.format(casas.minimo, casas.maximo));
}

// With casas.maximo 2, 0.004 rounds to 0.00 and is skipped, while 0.005 rounds to 0.01 and is
// written.
void EscritorXml::decimalOpc(std::string_view tag, const Decimal& valor, Casas casas) {
    // Zero after rounding to the places written counts as absent.
    if (!valor.round(casas.maximo).isZero()) decimal(tag, valor, casas);
}

// An empty Data gives an empty text, so data writes an empty element; dataOpc is the variant that
// skips it.
void EscritorXml::data(std::string_view tag, const Data& valor) {
    valorBruto(tag, valor.texto());
}

void EscritorXml::dataOpc(std::string_view tag, const Data& valor) {
    if (!valor.vazia()) data(tag, valor);
}

void EscritorXml::dataHora(std::string_view tag, const DataHora& valor) {
    valorBruto(tag, valor.texto());
}

void EscritorXml::dataHoraOpc(std::string_view tag, const DataHora& valor) {
    if (!valor.vazia()) dataHora(tag, valor);
}

} // namespace kestrova::nfe
