#pragma once
// Conditions and assignment lists of the generic database operations. Their text is the program's own
// (column names, comparisons, "?" for every value); the values travel beside it as bound parameters.
// The text is checked against the table's layout before any statement is built (see MontaSql.h), so a
// value can never become SQL text and an unknown column is refused by name.
#include <string>
#include <vector>

#include "infra/fb/Value.h"

namespace kestrova::data {

class Condicao {
public:
    /// No condition: every row.
    Condicao() = default;
    /// For example Condicao("cnpj = ? and status < 2", {cnpj}).
    explicit Condicao(std::string texto, std::vector<fb::Param> valores = {})
        : m_texto(std::move(texto)), m_valores(std::move(valores)) {}

    /// "coluna = ?" with the value bound.
    static Condicao Igual(const std::string& coluna, fb::Param valor);
    /// Appends "and coluna = ?".
    Condicao& E(const std::string& coluna, fb::Param valor);
    /// Appends "and (texto)" with its own values.
    Condicao& E(const Condicao& outra);

    bool vazia() const { return m_texto.find_first_not_of(" \t\r\n") == std::string::npos; }
    const std::string& texto() const { return m_texto; }
    const std::vector<fb::Param>& valores() const { return m_valores; }

private:
    std::string m_texto;
    std::vector<fb::Param> m_valores;
};

/// Assignment list of UPDATEFILE: "coluna = expressão" items separated by commas; an expression may
/// use the row's own columns ("status = status + 1", "vlr_new_memo = valornovo") and "?" values.
class Atribuicoes {
public:
    explicit Atribuicoes(std::string texto, std::vector<fb::Param> valores = {})
        : m_texto(std::move(texto)), m_valores(std::move(valores)) {}

    /// "coluna = ?" with the value bound.
    static Atribuicoes Valor(const std::string& coluna, fb::Param valor);
    /// Appends ", coluna = ?".
    Atribuicoes& E(const std::string& coluna, fb::Param valor);

    const std::string& texto() const { return m_texto; }
    const std::vector<fb::Param>& valores() const { return m_valores; }

private:
    std::string m_texto;
    std::vector<fb::Param> m_valores;
};

} // namespace kestrova::data
