/*
 * Maps each component status to the fixed text of the status pop-up, with no text for idle.
 */
#include "shell/StatusComponente.h"

namespace kestrova {

const char* TextoStatusComponente(StatusComponente status) {
    switch (status) {
    case StatusComponente::Ocioso:
        // Idle is marked by nullptr, not an empty string, which is what tells the caller to hide
        // the pop-up.
        return nullptr;
    case StatusComponente::StatusServico:
        return "Verificando Status do servico...";
    case StatusComponente::EnvioNFe:
        return "Enviando dados da NFe...";
    case StatusComponente::RecebimentoNFe:
        return "Recebendo dados da NFe...";
    case StatusComponente::ConsultaNFe:
        return "Consultando NFe...";
    case StatusComponente::Cancelamento:
        return "Enviando cancelamento de NFe...";
    case StatusComponente::Inutilizacao:
        return "Enviando pedido de Inutilização...";
    case StatusComponente::ConsultaRecibo:
        return "Consultando Recibo de Lote...";
    case StatusComponente::ConsultaCadastro:
        return "Consultando Cadastro...";
    case StatusComponente::Email:
        return "Enviando Email...";
    case StatusComponente::CartaCorrecao:
        return "Enviando Carta de Correção...";
    case StatusComponente::Evento:
        return "Enviando Evento...";
    }
    // Reached only for a value outside the enumerators, such as a cast integer, which is treated
    // like idle.
    return nullptr;
}

} // namespace kestrova
