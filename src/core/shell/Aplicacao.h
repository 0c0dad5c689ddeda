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
struct NucleoEmissor;

class Aplicacao {
public:
    /// Throws data::FimDoPrograma when the management database cannot be reached. The embedded
    /// engine root must already be active (data::AtivaFirebirdEmbutido).
    Aplicacao(log::Log& log, platform::Installation& inst, Papel papel);
    ~Aplicacao();
    Aplicacao(const Aplicacao&) = delete;
    Aplicacao& operator=(const Aplicacao&) = delete;

    /// The program's own core: the cycle's tick, the panels and the front ends' tasks use it; the
    /// cycle's workers, when there are several, each have one of their own.
    TdtmGerencia& gerencia();
    TdtmNFE_grd& nfe();
    TfrmFiles& files();
    TfrmPrincipal& principal() { return *m_principal; }
    TFrmNfe_Nfce_Motor40& motor();
    /// The accountant delivery: hourly in the supervisor role, by hand in any role.
    EnvioContabilidade& contabilidade() { return *m_contabilidade; }
    const platform::Tempos& tempos() const { return m_tempos; }

private:
    /// The supervisor answers the ERP's restart request.
    void registraReinicio(TfrmFiles& files, const std::filesystem::path& pastaPrograma);
    /// A core for one of the cycle's workers, wired like the program's own.
    std::unique_ptr<NucleoEmissor> nucleoTrabalhador(platform::Installation& inst, Papel papel);

    log::Log& m_log;
    platform::Tempos m_tempos;
    std::unique_ptr<NucleoEmissor> m_nucleo;
    std::unique_ptr<TfrmPrincipal> m_principal;
    std::unique_ptr<GatilhoAtualizacaoWeb> m_gatilhoWeb; // supervisor only
    std::unique_ptr<EnvioContabilidade> m_contabilidade;
};

} // namespace kestrova
