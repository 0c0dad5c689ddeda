/*
 * Builds and tears down a maintenance session. The constructor creates the management module, then
 * the NF-e module on it, then the engine on the NF-e module, in that dependency order. Timing
 * settings are read once from the installation settings.
 */
#include "shell/SessaoManutencao.h"

#include "data/TdtmGerencia.h"
#include "data/TdtmNFE_grd.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "infra/log/Log.h"
#include "platform/Installation.h"
#include "util/Cnpj.h"

namespace kestrova {

SessaoManutencao::SessaoManutencao(log::Log& log, platform::Installation& inst,
                                   const std::string& tituloAplicacao)
    : m_log(log), m_inst(inst), m_tempos(platform::Tempos::ler(inst.settings)) {
    m_gerencia = std::make_unique<TdtmGerencia>(log, inst);
    m_nfe = std::make_unique<TdtmNFE_grd>(log, inst, *m_gerencia);
    m_motor = std::make_unique<TFrmNfe_Nfce_Motor40>(log, inst, *m_nfe, m_tempos, tituloAplicacao);
}

// The engine is released first because it holds a reference to the NF-e module. The NF-e database
// is then disconnected before the remaining members are destroyed.
SessaoManutencao::~SessaoManutencao() {
    m_motor.reset();
    if (m_nfe) m_nfe->dtmConectBanco(false);
}

bool SessaoManutencao::conecta() { return m_nfe->dtmConectBanco(true); }

void SessaoManutencao::empresa(const std::string& cnpj) { m_nfe->CnpjCorrente = ChaveCnpj(cnpj); }

} // namespace kestrova
