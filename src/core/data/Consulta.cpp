/*
 * Reads columns of a slot's current row, and loads or empties the slot. Each typed getter goes
 * through Linha, which rejects a closed slot or a position past the end before it indexes the
 * buffered rows.
 */
#include "data/Consulta.h"

#include "infra/fb/FirebirdError.h"

namespace kestrova::data {

const fb::Row& Consulta::Linha() const {
    if (!m_ativa) throw fb::UsageError("a consulta está fechada");
    if (Fim()) throw fb::UsageError("a consulta não tem linha atual (fim dos registros)");
    return m_linhas[m_atual];
}

std::string Consulta::Texto(std::string_view coluna) const {
    return Linha()[coluna].asText();
}
std::int64_t Consulta::Inteiro(std::string_view coluna) const {
    return Linha()[coluna].asInt();
}
double Consulta::Real(std::string_view coluna) const {
    return Linha()[coluna].asDouble();
}
fb::Date Consulta::Data(std::string_view coluna) const {
    return Linha()[coluna].asDate();
}
bool Consulta::Nulo(std::string_view coluna) const {
    return Linha()[coluna].isNull();
}

// Takes the fetched rows by move and points at the first. An empty vector leaves the slot open,
// with Fim already true.
void Consulta::Abrir(std::vector<fb::Row> linhas) {
    m_linhas = std::move(linhas);
    m_atual = 0;
    m_ativa = true;
}

// Clearing the rows releases them; Fim stays true until the next Abrir.
void Consulta::Fechar() {
    m_linhas.clear();
    m_atual = 0;
    m_ativa = false;
}

} // namespace kestrova::data
