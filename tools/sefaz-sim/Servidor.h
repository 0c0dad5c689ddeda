#pragma once
// HTTPS on loopback for the simulator: TLS 1.2+ with a required client certificate from the trusted
// CA, every service at the paths of the address table, the misbehaviour rules, and a small control
// interface under /sim/ (rules and state).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Falhas.h"
#include "Simulador.h"
#include "nfe/ws/TabelaWebServices.h"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
} // namespace httplib

namespace kestrova::sefazsim {

struct OpcoesServidor {
    std::string endereco = "127.0.0.1";
    int porta = 0;                        // 0: any free port
    std::string certificadoPem, chavePem; // the server's certificate (chain allowed) and key
    std::string caPem;                    // CA(s) client certificates must chain to
    std::string tlsMaximo;                // "", "1.1", "1.2" or "1.3": to test clients against old servers
    bool silencioso = false;
    std::chrono::seconds conexaoOciosa{10}; // an idle keep-alive connection is closed after this
};

class Servidor {
public:
    Servidor(OpcoesServidor opcoes, const nfe::ws::TabelaWebServices& tabela, Simulador& simulador,
             Falhas& falhas);
    ~Servidor();

    /// Binds and returns the port; throws when the TLS set-up or the bind fails.
    int iniciar();
    /// Serves until parar().
    void executar();
    void parar();

private:
    struct Rota {
        std::string servico;
        std::vector<std::string> wsdls;
    };
    void atender(const httplib::Request& req, httplib::Response& res);
    void controlar(const httplib::Request& req, httplib::Response& res);
    /// Waits up to the time, or until the server stops; with a socket, also until the client leaves.
    void esperar(std::chrono::milliseconds tempo, int socket);
    void registrar(const std::string& linha);

    OpcoesServidor m_opcoes;
    Simulador& m_simulador;
    Falhas& m_falhas;
    std::map<std::string, Rota> m_rotas; // by lower-case path
    std::unique_ptr<httplib::SSLServer> m_servidor;
    std::atomic<bool> m_parando{false};
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

} // namespace kestrova::sefazsim
