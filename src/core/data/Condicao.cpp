/*
 * Builds condition and assignment text piece by piece, appending each value as its "?" is
 * appended, so the bound values keep the order of their placeholders.
 */
#include "data/Condicao.h"

namespace kestrova::data {

Condicao Condicao::Igual(const std::string& coluna, fb::Param valor) {
    return Condicao(coluna + " = ?", {std::move(valor)});
}

Condicao& Condicao::E(const std::string& coluna, fb::Param valor) {
    // A text of only blanks is replaced rather than extended, so no leading "and" appears.
    m_texto = vazia() ? coluna + " = ?" : m_texto + " and " + coluna + " = ?";
    m_valores.push_back(std::move(valor));
    return *this;
}

Condicao& Condicao::E(const Condicao& outra) {
    if (outra.vazia()) return *this;
    // The parentheses keep an "or" inside the other condition from mixing with this one's "and".
    m_texto = vazia() ? "(" + outra.m_texto + ")" : m_texto + " and (" + outra.m_texto + ")";
    m_valores.insert(m_valores.end(), outra.m_valores.begin(), outra.m_valores.end());
    return *this;
}

Atribuicoes Atribuicoes::Valor(const std::string& coluna, fb::Param valor) {
    return Atribuicoes(coluna + " = ?", {std::move(valor)});
}

Atribuicoes& Atribuicoes::E(const std::string& coluna, fb::Param valor) {
    m_texto += (m_texto.empty() ? "" : ", ") + coluna + " = ?";
    m_valores.push_back(std::move(valor));
    return *this;
}

} // namespace kestrova::data
