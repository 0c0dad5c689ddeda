#pragma once
// What the maintenance windows (the two configuration windows and the manual test panel) work on: a
// database module and a fiscal engine of their own, apart from the polling cycle's, so a window never
// waits for a request in progress and a hand-run operation never reconfigures the engine that serves
// the ERP. Built on the thread that uses it; use it from one thread at a time.
#include <memory>
#include <string>

#include "platform/Tempos.h"

namespace kestrova {

namespace log {
class Log;
}
namespace platform {
struct Installation;
}
class TdtmGerencia;
class TdtmNFE_grd;
class TFrmNfe_Nfce_Motor40;

class SessaoManutencao {
public:
    /// Connects the management database (throws data::FimDoPrograma when it cannot); the NF-e module
    /// stays disconnected until `conecta`.
    SessaoManutencao(log::Log& log, platform::Installation& inst, const std::string& tituloAplicacao);
    ~SessaoManutencao();
    SessaoManutencao(const SessaoManutencao&) = delete;
    SessaoManutencao& operator=(const SessaoManutencao&) = delete;

    /// Connects the NF-e database; false (with the reason in the log) when it cannot.
    bool conecta();
    /// Makes `cnpj` (any punctuation) the company whose settings the engine's accessors read and write.
    void empresa(const std::string& cnpj);

    log::Log& log() { return m_log; }
    platform::Installation& instalacao() { return m_inst; }
    const platform::Tempos& tempos() const { return m_tempos; }
    TdtmGerencia& gerencia() { return *m_gerencia; }
    TdtmNFE_grd& nfe() { return *m_nfe; }
    TFrmNfe_Nfce_Motor40& motor() { return *m_motor; }

private:
    log::Log& m_log;
    platform::Installation& m_inst;
    platform::Tempos m_tempos;
    std::unique_ptr<TdtmGerencia> m_gerencia;
    std::unique_ptr<TdtmNFE_grd> m_nfe;
    std::unique_ptr<TFrmNfe_Nfce_Motor40> m_motor;
};

} // namespace kestrova
