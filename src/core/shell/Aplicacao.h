#pragma once
// The program assembled, in the order of the start-up: the main window's state, the management
// database module (which ends the program when it cannot connect), the NF-e database module (created
// disconnected), the request exchange and the readers that exist. Both front ends build one of these
// and then drive its two timers.
#include <filesystem>
#include <memory>

#include "platform/Tempos.h"
#include "shell/Papeis.h"

namespace kestrova {

namespace log {
class Log;
}
namespace platform {
struct Installation;
}
class EnvioContabilidade;
class TdtmGerencia;
class TdtmNFE_grd;
class TfrmFiles;
class TfrmPrincipal;
class TFrmNfe_Nfce_Motor40;
class GatilhoAtualizacaoWeb;

class Aplicacao {
public:
    /// Throws data::FimDoPrograma when the management database cannot be reached. The embedded
    /// engine root must already be active (data::AtivaFirebirdEmbutido).
    Aplicacao(log::Log& log, platform::Installation& inst, Papel papel);
    ~Aplicacao();
    Aplicacao(const Aplicacao&) = delete;
    Aplicacao& operator=(const Aplicacao&) = delete;

    TdtmGerencia& gerencia() { return *m_gerencia; }
    TdtmNFE_grd& nfe() { return *m_nfe; }
    TfrmFiles& files() { return *m_files; }
    TfrmPrincipal& principal() { return *m_principal; }
    TFrmNfe_Nfce_Motor40& motor() { return *m_motor; }
    /// The accountant delivery: hourly in the supervisor role, by hand in any role.
    EnvioContabilidade& contabilidade() { return *m_contabilidade; }
    const platform::Tempos& tempos() const { return m_tempos; }

private:
    /// The supervisor answers the ERP's restart request.
    void registraReinicio(const std::filesystem::path& pastaPrograma);

    log::Log& m_log;
    platform::Tempos m_tempos;
    std::unique_ptr<TdtmGerencia> m_gerencia;
    std::unique_ptr<TdtmNFE_grd> m_nfe;
    std::unique_ptr<TfrmFiles> m_files;
    std::unique_ptr<TFrmNfe_Nfce_Motor40> m_motor; // fiscal engine behind the invoice reader
    std::unique_ptr<TfrmPrincipal> m_principal;
    std::unique_ptr<GatilhoAtualizacaoWeb> m_gatilhoWeb; // supervisor only
    std::unique_ptr<EnvioContabilidade> m_contabilidade;
};

} // namespace kestrova
