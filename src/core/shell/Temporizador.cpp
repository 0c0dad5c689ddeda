/*
 * Each setter stores its value, increments m_geracao, then calls aoMudar if set, even when the
 * value is unchanged.
 */
#include "shell/Temporizador.h"

namespace kestrova {

void Temporizador::setEnabled(bool ativo) {
    m_ativo = ativo;
    ++m_geracao;
    if (aoMudar) aoMudar();
}

void Temporizador::setInterval(ms intervalo) {
    m_intervalo = intervalo;
    ++m_geracao;
    if (aoMudar) aoMudar();
}

} // namespace kestrova
