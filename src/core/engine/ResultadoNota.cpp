/*
 * Converts a ResultadoNota to and from the "^"-separated texts of the engine's entry points.
 * campos splits a text, preenche copies the seven common fields from a given position, and the two
 * parsers choose that position by step. TextoConsulta and TextoResultado build the texts back,
 * passing free text through CampoResultado so a "^" inside it cannot shift later fields.
 */
#include "engine/ResultadoNota.h"

#include <algorithm>
#include <cstdlib>

#include "util/frmfunczvk.h"

namespace kestrova {

namespace {

// Splits at every "^" and keeps empty fields, so a trailing "^" yields a final empty field. For
// example "OK^abc^" gives "OK", "abc" and "". The vector is then padded to at least 9 entries,
// which keeps every fixed index used below (up to 7) in range.
std::vector<std::string> campos(std::string_view texto) {
    std::vector<std::string> f;
    for (;;) {
        const auto p = texto.find('^');
        f.emplace_back(texto.substr(0, p));
        if (p == std::string_view::npos) break;
        texto.remove_prefix(p + 1);
    }
    f.resize(std::max<std::size_t>(f.size(), 9));
    return f;
}

// Status, message, receipt, key, lot, protocol and memo from field `i` on.
void preenche(ResultadoNota& r, const std::vector<std::string>& f, std::size_t i) {
    // atoi yields 0 for an empty or non-numeric status, so a missing cStat reads as 0 rather than
    // failing.
    r.cStat = std::atoi(f[i].c_str());
    r.mensagem = f[i + 1];
    r.recibo = f[i + 2];
    r.chave = f[i + 3];
    r.lote = f[i + 4];
    r.protocolo = f[i + 5];
    r.memo = f[i + 6];
}

} // namespace

ResultadoNota ResultadoDaConsulta(std::string_view texto) {
    const auto f = campos(texto);
    ResultadoNota r;
    r.etapa = ResultadoNota::Etapa::Consulta;
    preenche(r, f, 0);
    // A query counts as authorized only when its status is exactly 100.
    r.autorizada = r.cStat == 100;
    r.cUF = f[7];
    return r;
}

ResultadoNota ResultadoDoTexto(std::string_view texto, ResultadoNota::Etapa etapa) {
    const auto f = campos(texto);
    const bool ok = f[0] == "OK";
    if (etapa == ResultadoNota::Etapa::Consulta) {
        // Drops the status word and its "^", then parses the rest as a query text. The status word
        // then overrides the cStat 100 rule. The min guard covers a text that contains no "^".
        ResultadoNota r = ResultadoDaConsulta(texto.substr(std::min(texto.size(), f[0].size() + 1)));
        r.autorizada = ok;
        return r;
    }
    ResultadoNota r;
    r.etapa = etapa;
    r.autorizada = ok;
    if (etapa == ResultadoNota::Etapa::Geracao) {
        if (ok) {
            r.chave = f[1];
        } else if (const auto codigo = CodigoNumerico(std::string_view(f[1]).substr(0, 4)); codigo > 0) {
            // A build answer whose first four characters carry a code answers with that code.
            r.cStat = static_cast<int>(codigo);
            r.mensagem = f[2];
        } else {
            r.mensagem = f[1];
        }
        return r;
    }
    // Status and send texts carry the status word first, so the common fields start at index 1.
    preenche(r, f, 1);
    return r;
}

std::string CampoResultado(std::string texto) {
    for (char& c : texto)
        if (c == '^') c = ' ';
    return texto;
}

std::string TextoConsulta(const ResultadoNota& r) {
    return std::to_string(r.cStat.value_or(0)) + "^" + CampoResultado(r.mensagem) + "^" + r.recibo + "^" +
           r.chave + "^" + r.lote + "^" + r.protocolo + "^" + r.memo + "^" + r.cUF + "^";
}

std::string TextoResultado(const ResultadoNota& r) {
    // A failure takes precedence over every step and always reads as status 999, with zeros in
    // place of receipt, lot and protocol.
    if (r.Falhou()) return "NAO_OK^999^" + CampoResultado(r.falha) + "^0^" + r.chave + "^0^0";
    switch (r.etapa) {
    case ResultadoNota::Etapa::Geracao:
        if (r.autorizada) return "OK^" + r.chave + "^";
        return "NAO_OK^" + (r.cStat ? std::to_string(*r.cStat) + "^" : std::string()) + CampoResultado(r.mensagem) +
               "^";
    case ResultadoNota::Etapa::Consulta:
        // TextoConsulta already ends with "^", so this text ends with "^^". The negative status
        // word here is written "Nao_OK", unlike the other branches.
        return (r.autorizada ? "OK^" : "Nao_OK^") + TextoConsulta(r) + "^";
    case ResultadoNota::Etapa::Status:
    case ResultadoNota::Etapa::Envio:
        break;
    }
    std::string texto = std::string(r.autorizada ? "OK^" : "NAO_OK^") + std::to_string(r.cStat.value_or(0)) +
                        "^" + CampoResultado(r.mensagem) + "^" + r.recibo + "^" + r.chave + "^" + r.lote + "^" +
                        r.protocolo;
    // The NFC-e's consultation text follows the send's fields; a NF-e send has none.
    if (r.etapa == ResultadoNota::Etapa::Envio) texto += "^" + r.memo;
    return texto;
}

} // namespace kestrova
