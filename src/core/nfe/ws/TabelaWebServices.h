#pragma once
// The service address table: which URL serves a web service for an authorizer, environment and model,
// and which authorizer serves a state (normal emission, SVC-AN/SVC-RS contingency, the national
// environment AN). Loaded from the project's data files (data/webservices/*.csv).
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::nfe::ws {

/// Service names as the table writes them.
namespace servico {
inline constexpr std::string_view StatusServico = "NfeStatusServico";
inline constexpr std::string_view Autorizacao = "NfeAutorizacao";
inline constexpr std::string_view RetAutorizacao = "NfeRetAutorizacao";
inline constexpr std::string_view ConsultaProtocolo = "NfeConsultaProtocolo";
inline constexpr std::string_view Inutilizacao = "NfeInutilizacao";
inline constexpr std::string_view RecepcaoEvento = "RecepcaoEvento";
inline constexpr std::string_view ConsultaCadastro = "NfeConsultaCadastro";
inline constexpr std::string_view DistribuicaoDFe = "NfeDistribuicaoDFe";
inline constexpr std::string_view RecepcaoEPEC = "RecepcaoEPEC";
inline constexpr std::string_view ConsultaQR = "NfeConsultaQR";
inline constexpr std::string_view UrlChave = "urlChave";
} // namespace servico

inline constexpr std::string_view kAmbienteNacional = "AN";

class ErroTabelaWebServices : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Endereco {
    int modelo = 55;
    std::string autorizador; // "SP", "SVRS", "SVCAN", "AN", ...
    int tpAmb = 2;
    std::string servico;
    std::string wsdl;   // SOAP namespace suffix
    std::string metodo; // SOAP action
    std::string versao; // data version of the message
    std::string url;
};

struct Autorizadores {
    std::string uf;
    int cUF = 0;
    std::string nfe;  // model 55
    std::string nfce; // model 65
    std::string svc;  // NF-e contingency: SVCAN or SVCRS
};

class TabelaWebServices {
public:
    /// Reads enderecos.csv and autorizadores.csv from the folder; a missing or malformed file throws.
    static TabelaWebServices carregar(const std::filesystem::path& pasta);

    /// The folder holding the table: webservices in the first of the program's data folders (the
    /// caller's search order, platform::dataFolders) that has both files; nullopt when none has them.
    static std::optional<std::filesystem::path>
    localizarPasta(const std::vector<std::filesystem::path>& pastasDados);

    /// Authorizer for a state, model and emission form: tpEmis 6 gives SVCAN, 7 SVCRS (NF-e only).
    std::string autorizador(std::string_view uf, int modelo, int tpEmis) const;

    /// Address of a service for a state; throws a clear error when the table has none.
    Endereco localizar(std::string_view servico, std::string_view uf, int tpAmb, int modelo,
                       int tpEmis) const;
    /// Address of a service at a named authorizer ("AN" for the national environment, or a state for the
    /// NFC-e consultation addresses).
    Endereco localizarNoAutorizador(std::string_view servico, std::string_view autorizador, int tpAmb,
                                    int modelo) const;

    /// Every URL keeps its path but goes to this base ("https://127.0.0.1:8443"): tests and integrators
    /// point the whole table at a simulator. Empty restores the table's hosts.
    void substituirBase(std::string base) { m_base = std::move(base); }

    std::optional<Autorizadores> uf(std::string_view sigla) const;
    std::optional<Autorizadores> ufDoCodigo(int cUF) const;
    const std::vector<Endereco>& enderecos() const { return m_enderecos; }

    /// Path of a URL ("/ws/NfeStatusServico/NfeStatusServico4.asmx").
    static std::string caminhoDaUrl(std::string_view url);

private:
    Endereco comBase(Endereco e) const;

    std::vector<Endereco> m_enderecos;
    std::vector<Autorizadores> m_ufs;
    std::string m_base;
};

} // namespace kestrova::nfe::ws
