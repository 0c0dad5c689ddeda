#include "exchange/MarcaNaResposta.h"

#include <utility>

namespace kestrova {

namespace {
thread_local MarcaNaResposta* t_atual = nullptr;
} // namespace

MarcaNaResposta::MarcaNaResposta(std::function<void()> marca) : m_marca(std::move(marca)), m_anterior(t_atual) {
    t_atual = this;
}

MarcaNaResposta::~MarcaNaResposta() {
    t_atual = m_anterior;
}

bool MarcaNaResposta::Marca() {
    MarcaNaResposta* m = t_atual;
    if (!m || !m->m_marca || m->m_levada) return false;
    // A commit that failed after an earlier Marca() was followed by a rollback: the mark runs again.
    m->m_marcada = false;
    m->m_marca();
    m->m_marcada = true;
    return true;
}

void MarcaNaResposta::Confirmada() {
    MarcaNaResposta* m = t_atual;
    if (!m || !m->m_marcada) return;
    m->m_marcada = false;
    m->m_levada = true;
}

} // namespace kestrova
