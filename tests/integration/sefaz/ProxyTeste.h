#pragma once
// A tiny HTTP CONNECT proxy on loopback for the tests: it tunnels each connection to the host the
// client names and remembers the CONNECT lines and Proxy-Authorization headers it saw.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::teste {

class ProxyTeste {
public:
    ProxyTeste();
    ~ProxyTeste();
    ProxyTeste(const ProxyTeste&) = delete;
    ProxyTeste& operator=(const ProxyTeste&) = delete;

    int porta() const { return m_porta; }
    std::vector<std::string> pedidos() const;      // "CONNECT 127.0.0.1:1234 HTTP/1.1"
    std::vector<std::string> autorizacoes() const; // Proxy-Authorization values

private:
    void aceitar();
    void tunel(int cliente);

    int m_escuta = -1;
    int m_porta = 0;
    std::atomic<bool> m_parar{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_pedidos, m_autorizacoes;
    std::vector<std::thread> m_tuneis;
    std::thread m_aceitador;
};

} // namespace kestrova::teste
