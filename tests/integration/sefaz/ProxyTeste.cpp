#include "ProxyTeste.h"

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrova::teste {

// sin_port is left at 0, so bind picks a free port and getsockname reads it back.
ProxyTeste::ProxyTeste() {
    m_escuta = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(m_escuta, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_escuta, 16) != 0 ||
        ::getsockname(m_escuta, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        throw std::runtime_error("proxy de teste: bind/listen");
    m_porta = ntohs(a.sin_port);
    m_aceitador = std::thread([this] { aceitar(); });
}

// The acceptor is joined first, so m_tuneis no longer grows while the tunnel threads are joined.
ProxyTeste::~ProxyTeste() {
    m_parar = true;
    m_aceitador.join();
    for (auto& t : m_tuneis)
        t.join();
    ::close(m_escuta);
}

std::vector<std::string> ProxyTeste::pedidos() const {
    std::lock_guard trava(m_mutex);
    return m_pedidos;
}

std::vector<std::string> ProxyTeste::autorizacoes() const {
    std::lock_guard trava(m_mutex);
    return m_autorizacoes;
}

// A 50 ms poll is used instead of a blocking accept so that m_parar is noticed and the
// destructor's join returns.
void ProxyTeste::aceitar() {
    while (!m_parar) {
        pollfd p{m_escuta, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int cliente = ::accept(m_escuta, nullptr, nullptr);
        if (cliente < 0) continue;
        std::lock_guard trava(m_mutex);
        m_tuneis.emplace_back([this, cliente] { tunel(cliente); });
    }
}

void ProxyTeste::tunel(int cliente) {
    std::string cabecalho;
    char b[16384];
    while (cabecalho.find("\r\n\r\n") == std::string::npos) {
        pollfd p{cliente, POLLIN, 0};
        if (m_parar || ::poll(&p, 1, 50) < 0) break;
        if (!(p.revents & POLLIN)) continue;
        const ssize_t n = ::read(cliente, b, sizeof b);
        if (n <= 0) break;
        cabecalho.append(b, static_cast<std::size_t>(n));
    }
    // Without a CRLF the whole buffer becomes the line, which never matches the loopback prefix.
    const std::string linha = cabecalho.substr(0, cabecalho.find("\r\n"));
    std::string autorizacao;
    // 21 is the length of "Proxy-Authorization: ". The header name is matched case-sensitively,
    // and a request without it records an empty string, keeping pedidos and autorizacoes
    // index-aligned.
    if (const auto i = cabecalho.find("Proxy-Authorization: "); i != std::string::npos)
        autorizacao = cabecalho.substr(i + 21, cabecalho.find("\r\n", i) - i - 21);
    {
        std::lock_guard trava(m_mutex);
        m_pedidos.push_back(linha);
        m_autorizacoes.push_back(autorizacao);
    }
    // "CONNECT 127.0.0.1:PORT HTTP/1.1": only loopback targets are tunnelled.
    const auto dois = linha.find(':'), espaco = linha.rfind(' ');
    const bool loopback = linha.rfind("CONNECT 127.0.0.1:", 0) == 0 && dois != std::string::npos;
    int destino = -1;
    if (loopback) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(std::stoi(linha.substr(dois + 1, espaco - dois - 1))));
        destino = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(destino, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(destino);
            destino = -1;
        }
    }
    const std::string resposta =
        destino >= 0 ? "HTTP/1.1 200 Connection established\r\n\r\n" : "HTTP/1.1 502 Bad Gateway\r\n\r\n";
    // When the target could not be reached, the 502 is sent and both sockets are closed.
    if (::write(cliente, resposta.data(), resposta.size()) < 0 || destino < 0) {
        ::close(cliente);
        if (destino >= 0) ::close(destino);
        return;
    }
    pollfd p[2] = {{cliente, POLLIN, 0}, {destino, POLLIN, 0}};
    while (!m_parar) {
        if (::poll(p, 2, 50) < 0) break;
        bool fim = false;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR also trigger a read, so a closed peer gives n <= 0 and ends the
            // tunnel. A short write ends it too.
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(p[i].fd, b, sizeof b);
            if (n <= 0 || ::write(p[1 - i].fd, b, static_cast<std::size_t>(n)) != n) fim = true;
        }
        if (fim) break;
    }
    ::close(cliente);
    ::close(destino);
}

} // namespace kestrova::teste
