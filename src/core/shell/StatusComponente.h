#pragma once
// What the status pop-up shows while the fiscal component works.
namespace kestrova {

enum class StatusComponente {
    Ocioso,
    StatusServico,
    EnvioNFe,
    RecebimentoNFe,
    ConsultaNFe,
    Cancelamento,
    Inutilizacao,
    ConsultaRecibo,
    ConsultaCadastro,
    Email,
    CartaCorrecao,
    Evento,
};

/// The pop-up's text; nullptr for the idle status (the pop-up is hidden).
const char* TextoStatusComponente(StatusComponente status);

} // namespace kestrova
