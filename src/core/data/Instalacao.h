#pragma once
// Creating a working installation on a fresh machine, and the company list of the start-up path:
// both databases with every table, index and generator of the layout, the marker rows of a database
// brought to the current schema level, the NF-e database location in PATHIB, kestrova.ini (drive table,
// Firebird settings), ZVKAplic.ini and the private embedded engine root.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "infra/log/Log.h"

namespace kestrova {
class TdtmNFE_grd;
}

namespace kestrova::data {

class ErroInstalacao : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct OpcoesInstalacao {
    std::filesystem::path home;
    /// "host" or "host/port": the databases are created by that server. Empty: embedded files.
    std::string servidor;
    /// Folder of the database files (as the server sees it, in server mode). Default <home>/dados.
    std::optional<std::filesystem::path> dados;
    /// Production keeps forced writes on; tests may turn them off.
    bool forcedWrites = true;
};

/// Creates the installation; refuses (ErroInstalacao, nothing changed) when the home already holds
/// ZVKAplic.ini or a database file of its own. A failure part-way removes what this call created.
void CriaInstalacao(const OpcoesInstalacao& opcoes, log::Log& log);

struct EmpresaHabilitada {
    std::string chave; // ChaveCnpj(CNPJ_EMI)
    std::string nome;
    bool homologacao = false; // NRO_COPIAS2 = 100
    std::string pastaComunicacao;
};

/// CONFIGNFE rows with CNPJ_ATIVO 'T', in NOM_EMI order. The module must be connected.
std::vector<EmpresaHabilitada> EmpresasHabilitadas(TdtmNFE_grd& nfe);

struct NovaEmpresa {
    std::string cnpj;
    std::string nome;
    std::string pastaComunicacao;
    bool homologacao = false;
};

/// Adds an enabled company and commits; refuses an invalid CNPJ or one already registered.
void AdicionaEmpresa(TdtmNFE_grd& nfe, const NovaEmpresa& empresa);

} // namespace kestrova::data
