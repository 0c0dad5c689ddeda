#pragma once
// Several issuer processes, on one host or several, may share the ERP's NF-e database, each serving its
// own companies. Who serves a company in a role is written in the database itself: a row of
// EMPRESA_PROCESSO names the process (DONO) and the moment its lease runs out (VENCE, the database
// server's clock, so the hosts' clocks do not matter). A lease is taken and renewed in short
// transactions of its own; a process serves only the companies whose lease it holds, so two processes
// never serve the same company, and the companies of a process that died are taken over once its
// leases have run out.
//
// A process has its own companies (the setting; all enabled companies when the setting is empty): it
// takes their leases as soon as they are free. The companies of other processes it takes only when
// they were orphaned: served before and not renewed for a whole validity after running out, so that a
// process restarting (or just slow to renew) gets its companies back before anybody else takes them.
#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace kestrova {
class TdtmNFE_grd;
}

namespace kestrova::data {

class ArrendamentoEmpresas {
public:
    /// `dono` names the process among those sharing the database: the same name for the same
    /// installation on the same host (see DonoDaInstalacao), so a run restarted after a crash gets its
    /// companies back at once.
    ArrendamentoEmpresas(TdtmNFE_grd& nfe, std::string dono, std::string papel, std::chrono::seconds validade);

    /// Renews the leases this process holds, and tries those of `proprias` (this process's own
    /// companies) that are free and those of `outras` that were orphaned. Returns the company keys whose
    /// lease this process holds afterwards. Throws fb::FirebirdError when the database fails.
    std::set<std::string> renova(const std::vector<std::string>& proprias, const std::vector<std::string>& outras);
    /// Gives every lease of this process back (a clean end), so that they can be taken at once.
    void libera();
    /// Gives one company's lease back.
    void libera(const std::string& cnpj);

    const std::string& dono() const { return m_dono; }
    std::chrono::seconds validade() const { return m_validade; }

    /// The name of the processes of an installation (its folder) on this host.
    static std::string DonoDaInstalacao(const std::string& pastaInstalacao);

private:
    bool toma(const std::string& cnpj, bool propria);

    TdtmNFE_grd& m_nfe;
    std::string m_dono;
    std::string m_papel;
    std::chrono::seconds m_validade;
};

} // namespace kestrova::data
