/*
 * Text and value helpers for reading a note request into WIN1252 staging columns. Counting and
 * cutting work in UTF-8 characters rather than bytes. Every refusal goes through recusa, which
 * throws ErroTextoNota with the request line in front. confereCaracteres, valorParaColuna and
 * cnpjDoPedido each either return the text to store, adding a warning to avisos when they altered
 * it, or refuse it. TextoPedidoUtf8 decides whether incoming bytes are already UTF-8 or must be
 * converted from WIN1252, and reservada and ColunaDoPedido say which columns a request may set.
 */
#include "exchange/TextoNotaValores.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "exchange/TextoNota.h"
#include "infra/fb/Win1252.h"
#include "util/Cnpj.h"

namespace kestrova {

namespace texto_nota {

namespace {
bool inteiroValido(std::string_view s);
bool indefinidoWin1252(unsigned c) {
    // These are the five byte values that WIN1252 leaves without a character.
    return c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
}
std::size_t larguraVarchar(const data::Coluna& c);
bool colunaInteira(const data::Coluna& c);
bool colunaDocumento(std::string_view coluna);
std::string semZerosDecimais(std::string v);
bool decimalSimples(std::string_view s);
} // namespace

// --- Small text helpers ----------------------------------------------------------------------------

bool ehBranco(char c) {
    // Every control byte counts as blank. Bytes from 0x80 up never do, because of the unsigned
    // cast.
    return static_cast<unsigned char>(c) <= ' ';
}

std::string_view apara(std::string_view s) {
    while (!s.empty() && ehBranco(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && ehBranco(s.back()))
        s.remove_suffix(1);
    return s;
}

// Only ASCII letters change; UTF-8 accented letters pass through untouched.
std::string minusculasAscii(std::string_view s) {
    std::string r(s);
    for (auto& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

bool contem(std::string_view texto, std::string_view parte) {
    return texto.find(parte) != std::string_view::npos;
}

// Characters of a UTF-8 text (the database counts characters, one byte each in WIN1252).
std::size_t caracteres(std::string_view s) {
    // Counts every byte that is not a continuation byte (10xxxxxx), so each multi-byte character
    // counts once.
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// Pieces of at most n characters, never splitting a character.
std::vector<std::string> pedacos(std::string_view s, std::size_t n) {
    // A piece is closed just before the lead byte of its (n+1)th character. Example: "ação" with n
    // = 2 gives "aç" and "ão". An empty input gives no pieces.
    std::vector<std::string> r;
    std::size_t inicio = 0, contados = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (contados == n) {
            r.emplace_back(s.substr(inicio, i - inicio));
            inicio = i;
            contados = 0;
        }
        ++contados;
    }
    if (inicio < s.size()) r.emplace_back(s.substr(inicio));
    return r;
}

std::string primeiros(std::string_view s, std::size_t n) {
    auto p = pedacos(s, n);
    return p.empty() ? std::string() : p.front();
}

bool soDigitos(std::string_view s) {
    // An empty string is false, and only ASCII digits count.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

namespace {
bool inteiroValido(std::string_view s) {
    // An optional minus sign followed by up to 9 digits, so the value fits a 32-bit int. A lone
    // "-" fails.
    if (!s.empty() && s.front() == '-') s.remove_prefix(1);
    return soDigitos(s) && s.size() <= 9;
}
} // namespace

std::string emLinha(int linha) {
    return "linha " + std::to_string(linha) + ": ";
}

[[noreturn]] void recusa(int linha, const std::string& texto) {
    // A line of 0 or less gives the message without the "linha N: " prefix.
    throw ErroTextoNota(linha > 0 ? emLinha(linha) + texto : texto);
}

// Every value must reach the database as it is: no control characters, nothing WIN1252 lacks. The
// bytes WIN1252 leaves undefined (81, 8D, 8F, 90, 9D) arrive as the C1 controls of the same number;
// they are no text either, and would otherwise end up inside a signed document.
void confereCaracteres(const std::string& chave, const std::string& valor, int linha) {
    // Tab is the only control character allowed, so CR and LF are refused. C1 controls are caught
    // by their UTF-8 form: 0xC2 followed by 0x80..0x9F. The message shows the code in U+XXXX form.
    for (std::size_t i = 0; i < valor.size(); ++i) {
        const auto c = static_cast<unsigned char>(valor[i]);
        // 0x100 is above any byte value, so it marks that no control character was found at this
        // position.
        unsigned controle = 0x100;
        if ((c < ' ' && c != '\t') || c == 0x7F)
            controle = c;
        else if (c == 0xC2 && i + 1 < valor.size() && static_cast<unsigned char>(valor[i + 1]) >= 0x80 &&
                 static_cast<unsigned char>(valor[i + 1]) <= 0x9F)
            controle = static_cast<unsigned char>(valor[i + 1]);
        if (controle == 0x100) continue;
        char codigo[8];
        std::snprintf(codigo, sizeof codigo, "%04X", controle);
        recusa(linha, "o valor de \"" + chave + "\" contém um caractere de controle (U+" + codigo +
                          (indefinidoWin1252(controle) ? ", byte sem caractere em WIN1252" : "") + ")");
    }
    // After the byte scan, the whole value must convert to WIN1252. Any exception from the
    // conversion is reported as a character the database cannot hold.
    try {
        (void)fb::utf8ToWin1252(valor);
    } catch (const std::exception&) {
        recusa(linha, "o valor de \"" + chave + "\" contém um caractere que o banco (WIN1252) não guarda");
    }
}

// "AAAA-MM-DD" of an existing day.
std::optional<std::chrono::year_month_day> dataIso(std::string_view s) {
    // std::atoi only runs after the digit checks. ok() then refuses, for example, month 13, 31
    // April and 29 February of a non-leap year.
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    if (!soDigitos(s.substr(0, 4)) || !soDigitos(s.substr(5, 2)) || !soDigitos(s.substr(8, 2)))
        return std::nullopt;
    const int a = std::atoi(std::string(s.substr(0, 4)).c_str());
    const unsigned m = static_cast<unsigned>(std::atoi(std::string(s.substr(5, 2)).c_str()));
    const unsigned d = static_cast<unsigned>(std::atoi(std::string(s.substr(8, 2)).c_str()));
    std::chrono::year_month_day ymd{std::chrono::year{a}, std::chrono::month{m}, std::chrono::day{d}};
    if (!ymd.ok()) return std::nullopt;
    return ymd;
}

// A date-time with a UTC offset ("2024-03-05T10:20:30-03:00") keeps its first 19 characters: the
// staging column is 20 wide, and the builder writes the offset of the emitter's configuration.
bool tiraFuso(std::string& valor) {
    // The size test comes first so that index 10 exists. The part after 19 characters must be Z,
    // z, ±HH:MM or ±HHMM; anything else returns false and leaves the value as it was. Example:
    // "2024-03-05T10:20:30.123-03:00" keeps its full text, because the fraction makes the suffix
    // ".123-03:00".
    if (valor.size() <= 19 || (valor[10] != 'T' && valor[10] != ' ')) return false;
    std::string_view resto = std::string_view(valor).substr(19);
    const bool fuso = resto == "Z" || resto == "z" ||
                      ((resto.size() == 6 || resto.size() == 5) && (resto[0] == '+' || resto[0] == '-') &&
                       soDigitos(resto.substr(1, 2)) &&
                       (resto.size() == 5 ? soDigitos(resto.substr(3, 2))
                                          : resto[3] == ':' && soDigitos(resto.substr(4, 2))));
    if (!fuso) return false;
    valor.resize(19);
    return true;
}

// --- Columns ---------------------------------------------------------------------------------------

namespace {
std::size_t larguraVarchar(const data::Coluna& c) {
    // Any type that does not start with "varchar(" gives 0. For example, "VARCHAR(60)" gives 60.
    const std::string t = minusculasAscii(c.tipo);
    if (t.rfind("varchar(", 0) != 0) return 0;
    return static_cast<std::size_t>(std::atoi(t.c_str() + 8));
}
} // namespace

namespace {
bool colunaInteira(const data::Coluna& c) {
    // Matches any type that begins with "integer".
    return minusculasAscii(c.tipo).rfind("integer", 0) == 0;
}
} // namespace

const data::Tabela& tabelaNFE(const char* nome) {
    const data::Tabela* t = data::procurarTabela(data::Banco::NFE, nome);
    // A table missing from the schema is a program error, so it throws std::logic_error rather
    // than refusing the request.
    if (!t) throw std::logic_error(std::string("tabela ausente do esquema: ") + nome);
    return *t;
}

// Document numbers may be written with their mask; the columns hold the bare characters.
namespace {
bool colunaDocumento(std::string_view coluna) {
    // The match is on the exact column name after lowering, not on part of it.
    static constexpr std::array<std::string_view, 6> nomes{"cnpj", "cpf", "ie", "iest", "cep", "fone"};
    const std::string c = minusculasAscii(coluna);
    return std::find(nomes.begin(), nomes.end(), c) != nomes.end();
}
} // namespace

namespace {
std::string semZerosDecimais(std::string v) {
    // Trailing zeros are trimmed only when there is a '.', so "100" is kept. "10.500" becomes
    // "10.5" and "10.000" becomes "10".
    if (v.find('.') == std::string::npos) return v;
    while (!v.empty() && v.back() == '0')
        v.pop_back();
    if (!v.empty() && v.back() == '.') v.pop_back();
    return v;
}
} // namespace

namespace {
bool decimalSimples(std::string_view s) {
    // Digits are required on both sides of the '.', so "1." and ".5" are false.
    if (!s.empty() && s.front() == '-') s.remove_prefix(1);
    auto ponto = s.find('.');
    if (ponto == std::string_view::npos) return false;
    return soDigitos(s.substr(0, ponto)) && soDigitos(s.substr(ponto + 1));
}
} // namespace

// Value as its column will hold it: normalised when that keeps its meaning (a decimal with
// trailing zeros, a masked document number), refused when it would have to be cut.
std::string valorParaColuna(const data::Tabela& tabela, const data::Coluna& coluna, const std::string& secao,
                            const std::string& chave, std::string valor, int linha,
                            std::vector<std::string>& avisos) {
    // Integer columns only have their format checked. A varchar value that fits, or a column whose
    // type is neither integer nor varchar, is returned unchanged. Over the width, a plain decimal
    // is first trimmed of trailing zeros; otherwise a document column keeps only its ASCII letters
    // and digits. Example: cep "01310-100" against a width of 8 becomes "01310100" with a warning.
    if (colunaInteira(coluna)) {
        if (!inteiroValido(valor))
            recusa(linha,
                   "o valor \"" + valor + "\" de \"" + chave + "\" em " + secao + " não é um número inteiro");
        return valor;
    }
    const std::size_t largura = larguraVarchar(coluna);
    if (largura == 0 || caracteres(valor) <= largura) return valor;
    std::string ajustado;
    if (decimalSimples(valor)) ajustado = semZerosDecimais(valor);
    // A mask is stripped only when the value is over width; a masked value that fits is stored
    // with its mask.
    if (ajustado.empty() && colunaDocumento(coluna.nome)) {
        for (char c : valor)
            if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ajustado += c;
    }
    // When the adjusted text still does not fit, the refusal reports the original length.
    if (!ajustado.empty() && caracteres(ajustado) <= largura) {
        avisos.push_back(emLinha(linha) + "\"" + chave + "\" em " + secao + " gravado como \"" + ajustado +
                         "\" (era \"" + valor + "\")");
        return ajustado;
    }
    recusa(linha, "o valor de \"" + chave + "\" em " + secao + " tem " + std::to_string(caracteres(valor)) +
                      " caracteres; a coluna " + coluna.nome + " de " + tabela.nome + " aceita " +
                      std::to_string(largura));
}

std::string cnpjDoPedido(const std::string& secao, const std::string& chave, const std::string& valor,
                         int linha, std::vector<std::string>& avisos) {
    const std::string k = minusculasAscii(chave);
    // Only the keys cnpj and cnpjprod, in any case, are treated; other values return unchanged.
    if (valor.empty() || (k != "cnpj" && k != "cnpjprod")) return valor;
    const std::string cnpj = ChaveCnpj(valor);
    const bool letras = cnpj.find_first_not_of("0123456789") != std::string::npos;
    // A wrong CNPJ would only come back from SEFAZ as a rejection after the note has been numbered and
    // sent; the ERP learns it here, before anything leaves.
    if ((cnpj.size() == 14 || letras) && !CnpjValido(cnpj))
        recusa(linha, "o CNPJ \"" + valor + "\" de \"" + chave + "\" em " + secao +
                          " é inválido: os dígitos verificadores não conferem");
    // A warning is added only when ChaveCnpj changed the text.
    if (cnpj != valor)
        avisos.push_back(emLinha(linha) + "\"" + chave + "\" em " + secao + " gravado como \"" + cnpj +
                         "\" (era \"" + valor + "\")");
    return cnpj;
}

bool reservada(std::string_view tabela, std::string_view coluna) {
    // Table and column are matched case-insensitively, and a table not listed has no reserved
    // columns.
    static const std::map<std::string, std::vector<std::string>> reservadas{
        {"notas_cab", {"id_nota", "rotulo_cab"}},
        {"notas_totais", {"id_nota", "rotulo_cab"}},
        {"notas_transp", {"id_nota", "rotulo_cab"}},
        {"notas_item", {"id_nota", "id_item", "n_item"}},
        {"notas_item_ii", {"id_nota", "id_item", "n_item"}},
        {"notas_item_imp", {"id_nota", "id_item", "n_item", "rotulo"}},
        {"notas_fat", {"id_nota", "n_par", "nfat", "vfat"}},
        {"notas_pag", {"id_nota", "vtroco"}},
    };
    auto it = reservadas.find(minusculasAscii(tabela));
    if (it == reservadas.end()) return false;
    const std::string c = minusculasAscii(coluna);
    return std::find(it->second.begin(), it->second.end(), c) != it->second.end();
}

} // namespace texto_nota

bool ColunaDoPedido(std::string_view coluna) {
    // These 20 columns of notas are never accepted from a request.
    static constexpr std::array<std::string_view, 20> doSistema{
        "id_nota",    "cnpj",           "nnota",          "datanota",       "nserie",
        "status",     "nretorno_nota",  "nretorno_danfe", "nretorno_email", "chavenfe",
        "nprotocolo", "nrecibo",        "mensagem_nota",  "mensagem_danfe", "mensagem_email",
        "memo_nfe",   "em_contigencia", "hambiente",      "serie_nfse",     "nprotocolo_nfse"};
    const data::Tabela* notas = data::procurarTabela(data::Banco::NFE, "notas");
    // The column must exist in notas; if the schema has no notas table, every column is refused.
    if (!notas || !notas->coluna(coluna)) return false;
    const std::string c = texto_nota::minusculasAscii(coluna);
    return std::find(doSistema.begin(), doSistema.end(), c) == doSistema.end();
}

std::string TextoPedidoUtf8(std::string bytes) {
    // Well-formed UTF-8 (shortest forms, no surrogates) is taken as it is; anything else is WIN1252.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    // One malformed sequence anywhere sends the whole buffer through WIN1252 conversion. Example:
    // "café" with the WIN1252 byte E9 at the end reads as a 3-byte lead with its continuation
    // bytes missing, so the text is converted. Pure ASCII is returned as it is.
    for (std::size_t i = 0; i < n;) {
        const unsigned c = b[i];
        std::size_t extra = 0;
        unsigned minimo = 0, cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, minimo = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, minimo = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, minimo = 0x10000, cp = c & 0x07;
        } else {
            return fb::win1252ToUtf8(bytes);
        }
        for (std::size_t j = 1; j <= extra; ++j) {
            // i + j >= n catches a sequence cut short at the end of the buffer.
            if (i + j >= n || (b[i + j] & 0xC0) != 0x80) return fb::win1252ToUtf8(bytes);
            cp = (cp << 6) | (b[i + j] & 0x3F);
        }
        // Overlong forms (below minimo), values beyond U+10FFFF and surrogates are not accepted as
        // UTF-8.
        if (cp < minimo || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fb::win1252ToUtf8(bytes);
        i += extra + 1;
    }
    return bytes;
}

} // namespace kestrova
