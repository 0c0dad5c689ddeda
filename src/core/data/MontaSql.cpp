/*
 * Turns caller-supplied fragments (condition, ordering, column list, assignments) into SQL only
 * after checking them. separa splits the text into tokens and refuses anything other than names,
 * numbers, "?", commas, parentheses and a fixed set of operators. This keeps quotes, literals,
 * semicolons and comment openers out of the text. expressao then renders each name either as a
 * keyword allowed in that clause or as a quoted column that must exist in the table. Values are
 * never placed in the text: each Monta* function requires the number of "?" to equal the number of
 * values given.
 */
#include "data/MontaSql.h"

#include <algorithm>
#include <cctype>

namespace kestrova::data {

namespace {

enum class Tipo { Nome, Numero, Parametro, Operador, Virgula, AbreParentese, FechaParentese };

struct Token {
    Tipo tipo;
    std::string texto;
};

std::string maiusculas(std::string_view s) {
    std::string r(s);
    for (auto& c : r)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

// Identifiers are emitted quoted and in upper case: the same object the unquoted name of the layout
// creates, and safe even where a column name is also a word of the SQL language.
std::string identificador(std::string_view nome) {
    // For example, id_Nota becomes "ID_NOTA", quotes included.
    return "\"" + maiusculas(nome) + "\"";
}

// onde is only a phrase for the error message. Any character not handled below ends in recusa,
// which throws.
std::vector<Token> separa(std::string_view texto, std::string_view onde) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    auto recusa = [&](std::size_t pos) {
        throw ErroSql("o caractere '" + std::string(1, texto[pos]) + "' não é permitido " +
                      std::string(onde) + " \"" + std::string(texto) +
                      "\" (valores vão como parâmetros \"?\")");
    };
    while (i < texto.size()) {
        unsigned char c = static_cast<unsigned char>(texto[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (std::isalpha(c) || c == '_') {
            std::size_t j = i + 1;
            while (j < texto.size() &&
                   (std::isalnum(static_cast<unsigned char>(texto[j])) || texto[j] == '_' || texto[j] == '$'))
                ++j;
            tokens.push_back({Tipo::Nome, std::string(texto.substr(i, j - i))});
            i = j;
        } else if (std::isdigit(c)) {
            std::size_t j = i;
            while (j < texto.size() && std::isdigit(static_cast<unsigned char>(texto[j])))
                ++j;
            if (j + 1 < texto.size() && texto[j] == '.' &&
                std::isdigit(static_cast<unsigned char>(texto[j + 1]))) {
                ++j;
                while (j < texto.size() && std::isdigit(static_cast<unsigned char>(texto[j])))
                    ++j;
            }
            // A number glued to a letter, as in "12abc" or "1e5", is refused rather than split
            // into a number and a name.
            if (j < texto.size() && (std::isalpha(static_cast<unsigned char>(texto[j])) || texto[j] == '_'))
                recusa(j);
            tokens.push_back({Tipo::Numero, std::string(texto.substr(i, j - i))});
            i = j;
        } else if (c == '?') {
            tokens.push_back({Tipo::Parametro, "?"});
            ++i;
        } else if (c == ',') {
            tokens.push_back({Tipo::Virgula, ","});
            ++i;
        } else if (c == '(') {
            tokens.push_back({Tipo::AbreParentese, "("});
            ++i;
        } else if (c == ')') {
            tokens.push_back({Tipo::FechaParentese, ")"});
            ++i;
        } else {
            // Two-character operators are tried first, so "<>" becomes one token and not '<'
            // followed by '>'.
            static const char* const duplos[] = {"<>", "!=", "<=", ">=", "||"};
            std::string_view resto = texto.substr(i);
            bool achou = false;
            for (const char* d : duplos) {
                if (resto.substr(0, 2) == d) {
                    tokens.push_back({Tipo::Operador, d});
                    i += 2;
                    achou = true;
                    break;
                }
            }
            if (achou) continue;
            // A lone "-" or "/" could open a comment when doubled ("--", "/*"): such pairs are refused.
            if ((c == '-' && resto.substr(0, 2) == "--") || (c == '/' && resto.substr(0, 2) == "/*"))
                recusa(i);
            // Quotes, semicolons, dots and every other character not listed are refused here.
            if (std::string_view("=<>+-*/").find(static_cast<char>(c)) == std::string_view::npos) recusa(i);
            tokens.push_back({Tipo::Operador, std::string(1, static_cast<char>(c))});
            ++i;
        }
    }
    // The loop stops at the first ')' without an opener, so ")(" leaves nivel at -1 and is refused
    // instead of summing to zero.
    int nivel = 0;
    for (const auto& t : tokens) {
        if (t.tipo == Tipo::AbreParentese) ++nivel;
        if (t.tipo == Tipo::FechaParentese && --nivel < 0) break;
    }
    if (nivel != 0)
        throw ErroSql("parênteses desbalanceados " + std::string(onde) + " \"" + std::string(texto) + "\"");
    return tokens;
}

// Case-insensitive: "asc" matches "ASC".
bool palavra(const std::string& nome, std::initializer_list<const char*> lista) {
    std::string m = maiusculas(nome);
    return std::any_of(lista.begin(), lista.end(), [&](const char* p) { return m == p; });
}

const Coluna& coluna(const Tabela& tabela, std::string_view nome) {
    // The layout's Coluna is returned, so the emitted name uses the layout's spelling, not the
    // caller's.
    const Coluna* c = tabela.coluna(nome);
    if (!c)
        throw ErroSql("a coluna \"" + std::string(nome) + "\" não existe na tabela \"" + tabela.nome + "\"");
    return *c;
}

// Renders a checked expression: columns of the table, the allowed words, numbers, operators, "?".
std::string expressao(const Tabela& tabela, const std::vector<Token>& tokens, std::size_t de, std::size_t ate,
                      std::initializer_list<const char*> palavras, std::size_t& parametros) {
    std::string sql;
    for (std::size_t i = de; i < ate; ++i) {
        const Token& t = tokens[i];
        std::string parte;
        switch (t.tipo) {
        case Tipo::Nome:
            parte = palavra(t.texto, palavras) ? maiusculas(t.texto)
                                               : identificador(coluna(tabela, t.texto).nome);
            break;
        case Tipo::Parametro:
            ++parametros;
            parte = "?";
            break;
        default:
            parte = t.texto;
        }
        if (!sql.empty()) sql += ' ';
        sql += parte;
    }
    return sql;
}

void confereParametros(std::size_t esperados, std::size_t dados, const std::string& texto) {
    if (esperados != dados)
        throw ErroSql("\"" + texto + "\" tem " + std::to_string(esperados) + " parâmetro(s) \"?\" e " +
                      std::to_string(dados) + " valor(es) foram dados");
}

// An empty condition yields no WHERE clause at all.
std::string onde(const Tabela& tabela, const Condicao& condicao, std::size_t& parametros) {
    if (condicao.vazia()) return {};
    auto tokens = separa(condicao.texto(), "na condição");
    return " WHERE " + expressao(tabela, tokens, 0, tokens.size(),
                                 {"AND", "OR", "NOT", "IS", "NULL", "LIKE", "IN", "BETWEEN", "STARTING",
                                  "WITH", "CONTAINING", "UPPER", "LOWER", "TRIM", "COALESCE"},
                                 parametros);
}

// Comma-separated items at the outer level.
std::vector<std::pair<std::size_t, std::size_t>> itens(const std::vector<Token>& tokens) {
    std::vector<std::pair<std::size_t, std::size_t>> r;
    int nivel = 0;
    std::size_t inicio = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].tipo == Tipo::AbreParentese) ++nivel;
        if (tokens[i].tipo == Tipo::FechaParentese) --nivel;
        if (tokens[i].tipo == Tipo::Virgula && nivel == 0) {
            r.emplace_back(inicio, i);
            inicio = i + 1;
        }
    }
    r.emplace_back(inicio, tokens.size());
    return r;
}

std::string ordem(const Tabela& tabela, std::string_view texto) {
    auto tokens = separa(texto, "na ordem");
    // Empty text means no ORDER BY clause.
    if (tokens.empty()) return {};
    std::string sql;
    for (auto [de, ate] : itens(tokens)) {
        std::size_t n = ate - de;
        // Each item is a column, optionally followed by ASC or DESC. Anything longer or different
        // is refused.
        bool ok =
            (n == 1 || n == 2) && tokens[de].tipo == Tipo::Nome &&
            (n == 1 || (tokens[de + 1].tipo == Tipo::Nome && palavra(tokens[de + 1].texto, {"ASC", "DESC"})));
        if (!ok)
            throw ErroSql("ordem inválida \"" + std::string(texto) +
                          "\" (colunas, cada uma com asc ou desc)");
        if (!sql.empty()) sql += ", ";
        sql += identificador(coluna(tabela, tokens[de].texto).nome);
        if (n == 2) sql += " " + maiusculas(tokens[de + 1].texto);
    }
    return " ORDER BY " + sql;
}

std::string campos(const Tabela& tabela, std::string_view texto) {
    auto tokens = separa(texto, "na lista de colunas");
    // An empty list or a lone "*" selects every column.
    if (tokens.empty() || (tokens.size() == 1 && tokens[0].texto == "*")) return "*";
    std::string sql;
    for (auto [de, ate] : itens(tokens)) {
        if (ate - de != 1 || tokens[de].tipo != Tipo::Nome)
            throw ErroSql("lista de colunas inválida \"" + std::string(texto) + "\"");
        if (!sql.empty()) sql += ", ";
        sql += identificador(coluna(tabela, tokens[de].texto).nome);
    }
    return sql;
}

} // namespace

const Tabela& TabelaDoEsquema(Banco banco, std::string_view nome) {
    const Tabela* t = procurarTabela(banco, nome);
    if (!t)
        throw ErroSql("a tabela \"" + std::string(nome) + "\" não existe no banco " +
                      (banco == Banco::NFE ? "da NFE" : "Gerencia"));
    return *t;
}

// Reads the flat list as name, value pairs. A trailing element without a partner is dropped.
Pares ParesDaLista(const std::vector<std::string>& lista) {
    Pares pares;
    for (std::size_t i = 0; i + 1 < lista.size(); i += 2)
        pares.emplace_back(lista[i], lista[i + 1]);
    return pares;
}

// Throws at the first pair whose column the table does not have.
void ConfereColunas(const Tabela& tabela, const Pares& pares) {
    for (const auto& p : pares)
        coluna(tabela, p.first);
}

SqlMontado MontaSelect(Banco banco, std::string_view nomeTabela, const Condicao& condicao,
                       std::string_view ordemTexto, std::string_view camposTexto) {
    const Tabela& tabela = TabelaDoEsquema(banco, nomeTabela);
    std::size_t parametros = 0;
    SqlMontado r;
    r.sql = "SELECT " + campos(tabela, camposTexto) + " FROM " + identificador(tabela.nome) +
            onde(tabela, condicao, parametros) + ordem(tabela, ordemTexto);
    // The count of "?" is checked against the condition's values only after the whole text has
    // been built and validated.
    confereParametros(parametros, condicao.valores().size(), condicao.texto());
    r.valores = condicao.valores();
    return r;
}

// One "?" is emitted per pair, and values keep the pairs' order, so they line up with the columns.
SqlMontado MontaInsert(Banco banco, std::string_view nomeTabela, const Pares& pares) {
    const Tabela& tabela = TabelaDoEsquema(banco, nomeTabela);
    if (pares.empty()) throw ErroSql("inserção sem colunas na tabela \"" + tabela.nome + "\"");
    SqlMontado r;
    std::string nomes, marcas;
    for (const auto& [nome, valor] : pares) {
        if (!nomes.empty()) {
            nomes += ", ";
            marcas += ", ";
        }
        nomes += identificador(coluna(tabela, nome).nome);
        marcas += "?";
        r.valores.emplace_back(valor);
    }
    r.sql = "INSERT INTO " + identificador(tabela.nome) + " (" + nomes + ") VALUES (" + marcas + ")";
    return r;
}

SqlMontado MontaUpdate(Banco banco, std::string_view nomeTabela, const Atribuicoes& atribuicoes,
                       const Condicao& condicao) {
    const Tabela& tabela = TabelaDoEsquema(banco, nomeTabela);
    auto tokens = separa(atribuicoes.texto(), "na lista de atribuições");
    if (tokens.empty()) throw ErroSql("atualização sem colunas na tabela \"" + tabela.nome + "\"");
    std::size_t parametros = 0;
    std::string sets;
    for (auto [de, ate] : itens(tokens)) {
        // Each item needs at least a column, an "=" token and one expression token. "a <= 1" fails
        // because its second token is "<=".
        if (ate - de < 3 || tokens[de].tipo != Tipo::Nome || tokens[de + 1].texto != "=")
            throw ErroSql("atribuição inválida \"" + atribuicoes.texto() + "\" (coluna = expressão)");
        if (!sets.empty()) sets += ", ";
        sets += identificador(coluna(tabela, tokens[de].texto).nome) + " = " +
                expressao(tabela, tokens, de + 2, ate, {"NULL", "UPPER", "LOWER", "TRIM", "COALESCE"},
                          parametros);
    }
    // The SET and WHERE parts are counted separately, so a value given to the wrong part is caught
    // even when the totals agree.
    confereParametros(parametros, atribuicoes.valores().size(), atribuicoes.texto());
    std::size_t parametrosCondicao = 0;
    std::string where = onde(tabela, condicao, parametrosCondicao);
    confereParametros(parametrosCondicao, condicao.valores().size(), condicao.texto());
    SqlMontado r;
    r.sql = "UPDATE " + identificador(tabela.nome) + " SET " + sets + where;
    // Assignment values come before condition values, matching the order of the "?" marks in SET
    // and then WHERE.
    r.valores = atribuicoes.valores();
    r.valores.insert(r.valores.end(), condicao.valores().begin(), condicao.valores().end());
    return r;
}

SqlMontado MontaDelete(Banco banco, std::string_view nomeTabela, const Condicao& condicao) {
    const Tabela& tabela = TabelaDoEsquema(banco, nomeTabela);
    std::size_t parametros = 0;
    SqlMontado r;
    // With an empty condition there is no WHERE clause, so the statement applies to every row of
    // the table.
    r.sql = "DELETE FROM " + identificador(tabela.nome) + onde(tabela, condicao, parametros);
    confereParametros(parametros, condicao.valores().size(), condicao.texto());
    r.valores = condicao.valores();
    return r;
}

} // namespace kestrova::data
