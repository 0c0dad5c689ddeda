#pragma once
// A result slot of the database modules ("1", "2", "3"): the rows of the last select, with a current
// row that callers read by column name, step forward and test for the end. The rows are fetched at
// once, so a commit in between does not disturb them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "infra/fb/Row.h"

namespace kestrova::data {

class Consulta {
public:
    bool Ativa() const { return m_ativa; }
    /// True past the last row (and for an empty or closed slot).
    bool Fim() const { return !m_ativa || m_atual >= m_linhas.size(); }
    void Proximo() {
        if (!Fim()) ++m_atual;
    }
    void Primeiro() { m_atual = 0; }
    std::size_t Quantidade() const { return m_linhas.size(); }

    /// Columns of the current row. Reading with no current row, or a column the result does not have,
    /// throws an error that names it.
    std::string Texto(std::string_view coluna) const;
    std::int64_t Inteiro(std::string_view coluna) const;
    double Real(std::string_view coluna) const;
    fb::Date Data(std::string_view coluna) const;
    bool Nulo(std::string_view coluna) const;
    const fb::Row& Linha() const;

    void Abrir(std::vector<fb::Row> linhas);
    void Fechar();

private:
    std::vector<fb::Row> m_linhas;
    std::size_t m_atual = 0;
    bool m_ativa = false;
};

} // namespace kestrova::data
