#pragma once
// The SEFAZ web services of layout 4.00 over mutual TLS: service status, authorization (one note
// synchronously, several asynchronously with the receipt query and its waits), receipt query, query by
// key, event reception and number voiding. Each call returns the answer read into values; transport
// failures, HTTP errors and unreadable answers throw ErroWebService with a text a person can act on.
// Not thread-safe: one instance per thread (it keeps its TLS connection open between calls).
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "infra/crypto/Pkcs12Bundle.h"
#include "infra/http/Client.h"
#include "nfe/ws/Retornos.h"
#include "nfe/ws/TabelaWebServices.h"

namespace kestrova::log {
class Log;
}

namespace kestrova::nfe::ws {

struct ConfiguracaoSefaz {
    std::string UF = "SP";
    int tpAmb = 2; // 1 production, 2 homologation
    int modelo = 55;
    int tpEmis = 1; // 6 / 7 send to SVC-AN / SVC-RS
    std::chrono::milliseconds TimeOut{5000};
    std::chrono::milliseconds AguardarConsultaRet{0}; // wait before the first receipt query
    int Tentativas = 5;                               // receipt queries at most
    /// Wait between receipt queries; zero means the answer's tMed (at least one second).
    std::chrono::milliseconds IntervaloTentativas{0};
    bool AjustaAguardaConsultaRet = false; // wait at least the tMed the lot answer announces
    /// Transport: trust chain, proxy, cipher list and the client certificate (timeout comes from TimeOut).
    http::ClientOptions transporte;
    /// Keep the request and answer messages (SalvarMensagens) and the SOAP envelopes (SalvarSOAP) in
    /// PathSalvar.
    bool SalvarMensagens = false;
    bool SalvarSOAP = false;
    std::filesystem::path PathSalvar;
    /// Keep each registered event (procEventoNFe) in PathEvento and each granted voiding (ProcInutNFe) in
    /// PathInu.
    bool SalvarProcessados = false;
    std::filesystem::path PathEvento, PathInu;
};

/// The company's certificate as the TLS client identity: the loaded key and certificate themselves (the
/// PFX is parsed once, by Pkcs12Bundle, so a wrong password is reported there and old RC2-40 files work;
/// a token's key signs the handshake on the token).
http::ClientIdentity identidadeTls(const crypto::Credential& certificado);

class ErroWebService : public std::runtime_error {
public:
    enum class Tipo {
        TempoEsgotado,    // no answer in time: the message may have been received
        Comunicacao,      // connection, TLS or certificate trouble: nothing was processed
        RespostaHttp,     // the server answered with an HTTP error
        RespostaInvalida, // the answer could not be read
    };
    ErroWebService(Tipo tipo, std::string servico, std::string texto, bool nadaEnviado = false)
        : std::runtime_error(std::move(texto)), m_tipo(tipo), m_servico(std::move(servico)),
          m_nadaEnviado(nadaEnviado) {}
    Tipo tipo() const { return m_tipo; }
    const std::string& servico() const { return m_servico; }
    /// The message certainly did not reach the server (no connection, failed handshake): sending it again
    /// cannot make a duplicate. Otherwise SEFAZ may have received and processed it.
    bool nadaEnviado() const { return m_nadaEnviado; }

private:
    Tipo m_tipo;
    std::string m_servico;
    bool m_nadaEnviado;
};

/// One note of an authorization lot with what came back for it.
struct NotaDoLote {
    std::string chave;
    std::string digestValue;
    std::optional<ProtNFe> protocolo;
    std::string nfeProc; // the stored document when the protocol matched and is kept (100, 150, denials)
    std::string erroProtocolo; // why a protocol that came back was not paired with the note
};

struct ResultadoAutorizacao {
    bool sincrono = false;
    RetEnviNFe envio;
    std::optional<RetConsReciNFe> recibo; // last receipt query of an asynchronous lot
    std::string erroConsultaRecibo;       // the receipt queries failed: the lot stays to be queried by nRec
    std::vector<NotaDoLote> notas;
    // The values read by the flows: the first note's protocol when the answer carries protocols, else the
    // lot's.
    int cStat = 0;
    std::string xMotivo, nRec, nProt, tpAmb, verAplic, cUF, cMsg, xMsg, dhRecbto;
    std::string xml, soap; // last answer (ret* element and raw SOAP)
};

struct EventoDoLote {
    std::string chave, tpEvento, nSeqEvento;
    std::optional<RetEvento> resultado;
    std::string procEventoNFe; // when registered (135, 136; 155 for a cancellation)
};

struct ResultadoEvento {
    RetEnvEvento retorno;
    std::vector<EventoDoLote> eventos;
};

struct ResultadoInutilizacao {
    RetInutNFe retorno;
    std::string procInutNFe; // when granted (102)
};

class ServicosSefaz {
public:
    /// Keeps its own copy of the table; the log must outlive the object.
    ServicosSefaz(TabelaWebServices tabela, ConfiguracaoSefaz configuracao, log::Log& log);
    ~ServicosSefaz();
    ServicosSefaz(const ServicosSefaz&) = delete;
    ServicosSefaz& operator=(const ServicosSefaz&) = delete;

    const ConfiguracaoSefaz& configuracao() const { return m_config; }
    const TabelaWebServices& tabela() const { return m_tabela; }

    /// Waits between receipt queries go through this; tests and benchmarks may replace it.
    void definirEspera(std::function<void(std::chrono::milliseconds)> esperar) {
        m_esperar = std::move(esperar);
    }

    RetConsStatServ StatusServico();
    /// Sends 1..50 signed notes (NFe texts) as one lot; idLote has 1 to 15 digits.
    ResultadoAutorizacao Autorizar(const std::vector<std::string>& notasAssinadas, const std::string& idLote);
    RetConsReciNFe ConsultarRecibo(const std::string& nRec);
    /// Asks the authorizer of the key's state (and of its emission form) for the note's situation.
    RetConsSitNFe ConsultarChave(const std::string& chave);
    /// Sends 1..20 signed events (evento texts) as one lot; manifestations go to the national environment.
    ResultadoEvento EnviarEventos(const std::vector<std::string>& eventosAssinados,
                                  const std::string& idLote);
    /// Sends a signed voiding request (inutNFe text).
    ResultadoInutilizacao Inutilizar(const std::string& inutAssinado);

private:
    /// idempotente: the call may be repeated once over a new connection when the kept one turns out dead
    /// whatever the moment of the failure (status, queries); otherwise only when nothing was sent.
    std::string chamar(const Endereco& endereco, const std::string& mensagem, const std::string& prefixo,
                       const char* sufixoPedido, const char* sufixoResposta, bool idempotente = true);
    http::Response enviar(const Endereco& endereco, const std::string& envelope, bool idempotente);
    template <class Ret, class Leitor>
    Ret lerResposta(const Endereco& endereco, const std::string& soap, Leitor leitor,
                    const std::string& prefixo, const char* sufixoResposta);
    void salvar(const std::filesystem::path& pasta, const std::string& nome, const std::string& conteudo);
    http::Client& cliente();
    void consultarRecibos(ResultadoAutorizacao& r);

    TabelaWebServices m_tabela;
    ConfiguracaoSefaz m_config;
    log::Log& m_log;
    std::unique_ptr<http::Client> m_cliente;
    bool m_clienteJaUsado = false; // the client holds a connection or a TLS session from an earlier call
    std::function<void(std::chrono::milliseconds)> m_esperar;
};

} // namespace kestrova::nfe::ws
