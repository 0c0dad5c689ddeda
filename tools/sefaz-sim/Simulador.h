#pragma once
// The simulated authorizer: takes a SOAP request for one of the layout 4.00 services, checks it as a
// SEFAZ would (schema, signature, access key, certificate CNPJ, what it already knows) and answers
// with the standard's codes. Thread-safe: checks run in parallel, state changes one at a time.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "Estado.h"
#include "Falhas.h"
#include "RegrasReforma.h"
#include "infra/xml/Document.h"
#include "infra/xml/SchemaValidator.h"
#include "nfe/QrCodeNFCe.h"

namespace kestrova::sefazsim {

struct Pedido {
    std::string servico;         // service name of the address table
    std::string wsdl;            // namespace suffix of the path
    std::string corpo;           // HTTP body
    std::string cnpjTransmissor; // CNPJ of the TLS client certificate
};

/// A company's CSC (NFC-e QR code version 2) as the simulator learns it: "CNPJ=ID:TOKEN".
struct Csc {
    std::string cnpj;
    std::string id; // without leading zeros
    std::string token;
};
/// Throws std::invalid_argument for a text of another form; the message never carries the token.
Csc lerCsc(const std::string& texto);

struct Resposta {
    int status = 200;
    std::string corpo;
};

class Simulador {
public:
    struct Opcoes {
        std::filesystem::path schemas;
        std::string caPem;                          // CA the signing certificates must chain to
        std::chrono::milliseconds processamento{0}; // asynchronous lots answer 105 until then
        std::optional<std::filesystem::path> arquivoEstado;
        /// A cancellation within this time of the authorization is registered (135); within the
        /// tolerance after it, registered out of deadline (155); later refused (501).
        std::chrono::hours prazoCancelamento{24};
        std::chrono::hours toleranciaCancelamento{0};
        /// The NFC-e consultation addresses of a state (cUF) in an environment, that the QR code and
        /// urlChave of a model-65 note must name; nullopt when the state has none.
        std::function<std::optional<nfe::EnderecosNFCe>(int cUF, int tpAmb)> enderecosNFCe;
        /// "PL_009" or "PL_010": the layout package the notes are validated against; PL_010 also plays
        /// the reform's rules (IBS, CBS, IS) and takes alphanumeric CNPJs.
        std::string leiaute = "PL_009";
        /// The PL_010 package (empty: PL_010 cannot be chosen); events keep the `schemas` package, the
        /// one with their schemas.
        std::filesystem::path schemasReforma;
        std::shared_ptr<const TabelaCst> tabelaCst;
        CodigoGrupoAusente grupoAusente = CodigoGrupoAusente::Padrao1115;
    };

    explicit Simulador(Opcoes opcoes);

    /// regra: a status, denial or rejection rule that applies to this call (the transport ones are
    /// handled by the server).
    Resposta atender(const Pedido& pedido, const std::optional<Regra>& regra);

    /// Registers (or replaces) a company's CSC under its identifier.
    void registrarCsc(const Csc& csc);
    void limparCscs();
    /// "CNPJ id" lines of the CSCs known; the tokens are never shown.
    std::string resumoCscs();

    /// Switches the layout ("PL_009" or "PL_010") for the messages that arrive from now on. Throws
    /// std::invalid_argument for another name or for PL_010 without its package and CST table.
    void usarLeiaute(const std::string& leiaute);
    std::string leiaute() const { return m_reforma ? "PL_010" : "PL_009"; }

    std::string resumoEstado();
    void limparEstado();
    /// Moves a note's authorization back by that many hours (deadline tests); false for an unknown key.
    bool envelhecer(const std::string& chave, int horas);

private:
    struct Contexto;
    std::string status(const xml::Document& msg, Contexto& c);
    std::string autorizacao(const xml::Document& msg, Contexto& c, const Pedido& p,
                            const std::optional<Regra>& r);
    std::string protocolo(const xml::Node& nfe, Contexto& c, const std::optional<Regra>& r, bool& guardada);
    std::string recibo(const xml::Document& msg, Contexto& c);
    std::string consulta(const xml::Document& msg, Contexto& c);
    std::string eventos(const xml::Document& msg, Contexto& c, const Pedido& p);
    std::string evento(const xml::Node& ev, Contexto& c);
    std::string inutilizacao(const xml::Document& msg, Contexto& c, const Pedido& p);
    std::string rejeicaoDaMensagem(const std::string& servico, Contexto& c, int cStat,
                                   const std::string& xMotivo);
    std::string erroDeSchema(const std::string& arquivo, const xml::Document& msg);

    Opcoes m_opcoes;
    xml::SchemaSet m_schemas;
    std::unique_ptr<xml::SchemaSet> m_schemasReforma;
    std::atomic<bool> m_reforma{false};
    std::mutex m_mutex; // guards m_estado
    Estado m_estado;
    std::mutex m_mutexCsc;                                             // guards m_cscs
    std::map<std::pair<std::string, std::string>, std::string> m_cscs; // (CNPJ, id) -> token
};

/// SOAP 1.2 Fault answer (HTTP 500) with that reason.
Resposta falhaSoap(const std::string& codigo, const std::string& motivo);

/// Local date-time of the authorizer (UTC-3), as the layout writes it; the fixed one while there is one.
std::string agoraSefaz();
/// Fixes the date-time the authorizer writes in its answers (dhRecbto), for clients that take SEFAZ's
/// clock from them; empty gives the machine's clock back. Throws std::invalid_argument for a text that is
/// not a layout date-time with its offset. The emission-date checks keep the real clock.
void fixarRelogioSefaz(const std::string& dataHora);
std::string relogioSefazFixo();

} // namespace kestrova::sefazsim
