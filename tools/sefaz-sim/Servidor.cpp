/*
 * Serves the simulator over HTTPS with mutual TLS and sends each request on by its path. The
 * constructor turns the web-service address table into routes keyed by lower-case path. iniciar
 * builds the TLS context through configurarTls, installs the handlers and binds, and executar then
 * blocks serving until parar. SOAP POSTs reach atender, which checks the route and Content-Type,
 * picks the WSDL, asks Falhas for a misbehaviour rule and hands the rest to Simulador. Paths under
 * /sim/ reach controlar, and esperar and parar share m_parando and m_cv so that a simulated delay
 * ends once the server stops.
 */
#include "Servidor.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>

#include <httplib.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "infra/Handles.h"
#include "infra/crypto/Pkcs12Bundle.h"
#include "nfe/ws/Soap.h"

namespace kestrova::sefazsim {

namespace {

// Content-Type of every SOAP answer, faults included; atender only accepts requests whose
// Content-Type contains application/soap+xml.
constexpr const char* kTipoSoap = "application/soap+xml; charset=utf-8";

// ASCII lower-casing byte by byte, through unsigned char so bytes above 127 never reach tolower as
// negative values; routes are stored and looked up in this form, so a path matches whatever its
// case.
std::string minusculas(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Drains OpenSSL's whole error queue into one '; '-joined text, leaving the queue empty for the
// next call; empty when nothing was queued.
std::string errosOpenSsl() {
    std::string t;
    while (unsigned long e = ERR_get_error()) {
        char b[256];
        ERR_error_string_n(e, b, sizeof b);
        if (!t.empty()) t += "; ";
        t += b;
    }
    return t;
}

using BioPtr = Handle<BIO, BIO_free>;
using X509Ptr = Handle<X509, X509_free>;
using PkeyPtr = Handle<EVP_PKEY, EVP_PKEY_free>;

/// Every certificate of a PEM text.
std::vector<X509Ptr> certificados(const std::string& pem) {
    // Reads PEM blocks until the first one that is not a certificate, keeping their order, so the
    // first entry is the leaf when the text is a server chain.
    std::vector<X509Ptr> lista;
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    while (X509* c = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
        lista.emplace_back(c);
    ERR_clear_error(); // the end of the text reads as an error
    return lista;
}

// Fills the context in the order OpenSSL needs: leaf, then the extra chain certificates, then the
// key checked against the leaf, then the client CAs. The first failure returns false with erro
// set, which makes iniciar throw.
bool configurarTls(SSL_CTX& ctx, const OpcoesServidor& o, std::string& erro) {
    auto certs = certificados(o.certificadoPem);
    if (certs.empty()) {
        erro = "certificado do servidor ilegível";
        return false;
    }
    if (SSL_CTX_use_certificate(&ctx, certs.front().get()) != 1) {
        erro = "certificado do servidor recusado: " + errosOpenSsl();
        return false;
    }
    for (std::size_t i = 1; i < certs.size(); ++i)
        if (SSL_CTX_add1_chain_cert(&ctx, certs[i].get()) != 1) {
            erro = "cadeia do servidor recusada: " + errosOpenSsl();
            return false;
        }
    BioPtr bioChave(BIO_new_mem_buf(o.chavePem.data(), static_cast<int>(o.chavePem.size())));
    PkeyPtr chave(PEM_read_bio_PrivateKey(bioChave.get(), nullptr, nullptr, nullptr));
    // A key that cannot be read, is refused or does not match the leaf all end in this one
    // message.
    if (!chave || SSL_CTX_use_PrivateKey(&ctx, chave.get()) != 1 || SSL_CTX_check_private_key(&ctx) != 1) {
        erro = "chave do servidor ilegível ou não confere com o certificado: " + errosOpenSsl();
        return false;
    }
    auto cas = certificados(o.caPem);
    if (cas.empty()) {
        erro = "nenhum certificado de CA para validar os clientes";
        return false;
    }
    // Each CA goes into the verification store and also into the CA list sent to clients in the
    // certificate request, so a client can choose a certificate that matches.
    X509_STORE* loja = SSL_CTX_get_cert_store(&ctx);
    for (auto& ca : cas) {
        if (X509_STORE_add_cert(loja, ca.get()) != 1 || SSL_CTX_add_client_CA(&ctx, ca.get()) != 1) {
            erro = "CA recusada: " + errosOpenSsl();
            return false;
        }
    }
    // The standard's mutual TLS: no client certificate from the trusted CA, no conversation.
    SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    // A server that verifies client certificates must name its session context, or OpenSSL refuses
    // every resumed session with an internal-error alert: clients reconnecting after an idle close
    // resume their session, as they do with the real authorizers.
    static const unsigned char contexto[] = "kestrova-sefaz-sim";
    SSL_CTX_set_session_id_context(&ctx, contexto, sizeof contexto - 1);
    SSL_CTX_set_verify_depth(&ctx, 5);
    // Empty and "1.3" set the same thing: TLS 1.2 as the floor and OpenSSL's own ceiling. "1.2"
    // pins both ends, and any other text refuses to start.
    if (o.tlsMaximo.empty() || o.tlsMaximo == "1.3") {
        SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
    } else if (o.tlsMaximo == "1.2") {
        SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(&ctx, TLS1_2_VERSION);
    } else if (o.tlsMaximo == "1.1") {
        // Only to show that clients refuse it; OpenSSL 3 needs security level 0 for TLS 1.1.
        SSL_CTX_set_min_proto_version(&ctx, TLS1_VERSION);
        SSL_CTX_set_max_proto_version(&ctx, TLS1_1_VERSION);
        SSL_CTX_set_cipher_list(&ctx, "DEFAULT@SECLEVEL=0");
    } else {
        erro = "--tls-max deve ser 1.1, 1.2 ou 1.3";
        return false;
    }
    // Renegotiation is refused on every connection.
    SSL_CTX_set_options(&ctx, SSL_OP_NO_RENEGOTIATION);
    return true;
}

// Document of the holder of the client certificate. It is empty when the request is not over TLS,
// has no peer certificate, cannot be DER-encoded or its certificate info cannot be read. Simulador
// compares it with emitters, authors and CNPJs.
std::string cnpjDoCliente(const httplib::Request& req) {
    if (!req.ssl) return {};
    X509* cert = SSL_get0_peer_certificate(req.ssl);
    if (!cert) return {};
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer, which is copied into bytes before being
    // freed.
    const int tamanho = i2d_X509(cert, &der);
    if (tamanho <= 0) return {};
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(tamanho));
    OPENSSL_free(der);
    try {
        return crypto::readCertificateInfo(bytes).cnpj;
    } catch (const std::exception&) {
        return {};
    }
}

// Local time as HH:MM:SS for log lines; localtime_r keeps this usable from the pool's threads.
std::string hora() {
    const std::time_t agora = std::time(nullptr);
    std::tm t{};
    localtime_r(&agora, &t);
    char b[16];
    std::strftime(b, sizeof b, "%H:%M:%S", &t);
    return b;
}

} // namespace

// Only https addresses with a WSDL become routes. Entries that share a path (compared in lower
// case) share one Rota: each distinct WSDL is added once, in table order, and servico ends as that
// of the last such entry.
Servidor::Servidor(OpcoesServidor opcoes, const nfe::ws::TabelaWebServices& tabela, Simulador& simulador,
                   Falhas& falhas)
    : m_opcoes(std::move(opcoes)), m_simulador(simulador), m_falhas(falhas) {
    for (const auto& e : tabela.enderecos()) {
        if (e.url.rfind("https://", 0) != 0 || e.wsdl.empty()) continue;
        Rota& r = m_rotas[minusculas(nfe::ws::TabelaWebServices::caminhoDaUrl(e.url))];
        r.servico = e.servico;
        if (std::find(r.wsdls.begin(), r.wsdls.end(), e.wsdl) == r.wsdls.end()) r.wsdls.push_back(e.wsdl);
    }
}

Servidor::~Servidor() = default;

// The static mutex keeps lines from concurrent worker threads whole; silencioso drops every line.
void Servidor::registrar(const std::string& linha) {
    if (m_opcoes.silencioso) return;
    static std::mutex saida;
    std::lock_guard trava(saida);
    std::cerr << "[" << hora() << "] " << linha << std::endl;
}

// httplib runs the TLS callback while it builds the server, so erro is already filled when
// is_valid is checked.
int Servidor::iniciar() {
    std::string erro;
    m_servidor = std::make_unique<httplib::SSLServer>(
        [&](SSL_CTX& ctx) { return configurarTls(ctx, m_opcoes, erro); });
    if (!m_servidor->is_valid()) throw std::runtime_error("TLS do simulador: " + erro);
    // A kept-alive connection holds its thread: room for every worker of several issuers at once.
    m_servidor->new_task_queue = [] { return new httplib::ThreadPool(128); };
    // A practically unlimited number of requests per connection; the idle timeout from the options
    // is what closes a quiet connection.
    m_servidor->set_keep_alive_max_count(100000);
    m_servidor->set_keep_alive_timeout(static_cast<time_t>(m_opcoes.conexaoOciosa.count()));
    // Headers and body leave in separate writes: without this, Nagle and delayed ACKs add 40 ms a call.
    m_servidor->set_tcp_nodelay(true);
    // Thirty seconds to read or to write before a connection is dropped.
    m_servidor->set_read_timeout(30, 0);
    m_servidor->set_write_timeout(30, 0);
    // 32 × 1024 × 1024 = 33,554,432 bytes is the largest body accepted.
    m_servidor->set_payload_max_length(32u * 1024u * 1024u);
    auto controle = [this](const httplib::Request& req, httplib::Response& res) { controlar(req, res); };
    // The /sim/ handlers are registered before the catch-all POST, and httplib tries handlers in
    // registration order, so a POST to /sim/... reaches controlar, not atender.
    m_servidor->Get("/sim/.*", controle);
    m_servidor->Post("/sim/.*", controle);
    m_servidor->Delete("/sim/.*", controle);
    m_servidor->Post(".*",
                     [this](const httplib::Request& req, httplib::Response& res) { atender(req, res); });
    // An exception that escapes a handler is logged with its path and answered as a SOAP Receiver
    // fault with status 500 carrying its text; an exception not derived from std::exception keeps
    // "erro interno".
    m_servidor->set_exception_handler(
        [this](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
            std::string texto = "erro interno";
            try {
                if (ep) std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                texto = e.what();
            } catch (...) {
            }
            registrar(req.path + ": " + texto);
            const Resposta r = falhaSoap("Receiver", "erro interno do simulador: " + texto);
            res.status = r.status;
            res.set_content(r.corpo, kTipoSoap);
        });
    // Port 0 lets the system choose and returns the port it chose; a fixed port returns itself on
    // success and -1 on failure, so the single check below covers both.
    const int porta =
        m_opcoes.porta == 0
            ? m_servidor->bind_to_any_port(m_opcoes.endereco)
            : (m_servidor->bind_to_port(m_opcoes.endereco, m_opcoes.porta) ? m_opcoes.porta : -1);
    if (porta <= 0)
        throw std::runtime_error("não foi possível escutar em " + m_opcoes.endereco + ":" +
                                 std::to_string(m_opcoes.porta));
    return porta;
}

void Servidor::executar() {
    // Blocks the calling thread until parar stops the server; iniciar must run first, because
    // m_servidor is created there.
    m_servidor->listen_after_bind();
}

void Servidor::parar() {
    // The flag and the notification end any esperar loop within its 50 ms step, before the
    // listener is stopped.
    m_parando = true;
    m_cv.notify_all();
    if (m_servidor) m_servidor->stop();
}

// Loops in slices of at most 50 ms, so parar is noticed quickly. With a socket it polls for
// hang-up or error and returns early when the client closes (POLLRDHUP is Linux-specific). Without
// one it sleeps on m_cv, which parar notifies.
void Servidor::esperar(std::chrono::milliseconds tempo, int socket) {
    const auto fim = std::chrono::steady_clock::now() + tempo;
    while (!m_parando && std::chrono::steady_clock::now() < fim) {
        if (socket >= 0) {
            pollfd p{socket, POLLRDHUP, 0};
            if (poll(&p, 1, 50) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
                return; // the client left
        } else {
            std::unique_lock trava(m_mutex);
            m_cv.wait_for(trava, std::min<std::chrono::steady_clock::duration>(
                                     fim - std::chrono::steady_clock::now(), std::chrono::milliseconds(50)));
        }
    }
}

void Servidor::atender(const httplib::Request& req, httplib::Response& res) {
    const auto inicio = std::chrono::steady_clock::now();
    auto responder = [&](const Resposta& r) {
        res.status = r.status;
        res.set_content(r.corpo, kTipoSoap);
    };
    // Lookup is in lower case, as the constructor stored the routes; an unknown path gets a Sender
    // fault whose status is then changed from 500 to 404.
    const auto rota = m_rotas.find(minusculas(req.path));
    if (rota == m_rotas.end()) {
        responder(falhaSoap("Sender", "nenhum serviço em " + req.path));
        res.status = 404;
        registrar("POST " + req.path + " -> 404");
        return;
    }
    const std::string tipo = req.get_header_value("Content-Type");
    // A request with any other type, such as a SOAP 1.1 text/xml request, is refused with 415
    // before any XML is read.
    if (tipo.find("application/soap+xml") == std::string::npos) {
        responder(falhaSoap("Sender",
                            "Content-Type deve ser application/soap+xml (SOAP 1.2), veio \"" + tipo + "\""));
        res.status = 415;
        registrar(rota->second.servico + " -> 415 (" + tipo + ")");
        return;
    }
    // The transmitter's document comes from the client certificate; Simulador checks emitters,
    // authors and CNPJs against it.
    Pedido pedido{rota->second.servico, {}, req.body, cnpjDoCliente(req)};
    // The namespace of nfeDadosMsg picks which WSDL of the path is spoken.
    pedido.wsdl = rota->second.wsdls.front();
    // Starts from the path's first WSDL; each WSDL whose quoted namespace appears in the body
    // replaces it, so when several match, the last one in the list wins.
    for (const auto& w : rota->second.wsdls)
        if (req.body.find(std::string(nfe::ws::kNamespaceWsdl) + w + "\"") != std::string::npos)
            pedido.wsdl = w;

    // Falhas decides from the service and the body whether a misbehaviour rule applies to this
    // call; everything below follows its acao.
    const std::optional<Regra> regra = m_falhas.tomar(pedido.servico, req.body);
    // The raw descriptor under the TLS session, used to watch for the client leaving and to force
    // a reset; -1 when the request is not over TLS.
    const int socket = req.ssl ? SSL_get_fd(req.ssl) : -1;
    std::string nota;
    if (regra) nota = " [falha " + descrever(*regra) + "]";

    // These three actions never give a normal answer. With processar set, the simulator handles
    // the request first, so notes and events are stored even though the client sees a failure.
    if (regra &&
        (regra->acao == Acao::Http500 || regra->acao == Acao::XmlQuebrado || regra->acao == Acao::Reset)) {
        Resposta r;
        if (regra->processar) r = m_simulador.atender(pedido, std::nullopt);
        if (regra->acao == Acao::Http500) {
            responder(falhaSoap("Receiver", "erro interno simulado"));
        } else if (regra->acao == Acao::XmlQuebrado) {
            // Half the bytes with status 200: a 1,000-byte answer leaves as its first 500 bytes,
            // cut in the middle of an element; without processar a fault is cut instead.
            if (r.corpo.empty())
                r = falhaSoap("Receiver", "resposta que será cortada ao meio pelo simulador");
            res.status = 200;
            res.set_content(r.corpo.substr(0, r.corpo.size() / 2), kTipoSoap);
        } else if (socket >= 0) {
            // A TCP reset: linger 0 and the socket closed under the TLS session; the empty socket put in
            // its place makes the server's own write and close harmless.
            linger l{1, 0};
            // SO_LINGER on with a zero timeout turns the coming close into a reset.
            setsockopt(socket, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            const int vazio = ::socket(AF_INET, SOCK_STREAM, 0);
            if (vazio >= 0) {
                // dup2 closes the client's socket, which sends the reset, and puts an unconnected
                // socket under the same descriptor, so httplib's later writes and close act on
                // that one.
                dup2(vazio, socket);
                ::close(vazio);
            }
            res.status = 500;
        }
        registrar(pedido.servico + " " + pedido.cnpjTransmissor + " -> " + std::to_string(res.status) + nota);
        return;
    }
    // Atraso waits on the condition variable, not the socket, and then answers normally with the
    // rule passed on.
    if (regra && regra->acao == Acao::Atraso) esperar(std::chrono::milliseconds(regra->atrasoMs), -1);
    Resposta r;
    // TempoEsgotado processes first when processar is set, then holds the answer until the delay
    // ends, the client hangs up or the server stops; without processar the client only gets a
    // fault.
    if (regra && regra->acao == Acao::TempoEsgotado) {
        if (regra->processar) r = m_simulador.atender(pedido, std::nullopt);
        esperar(std::chrono::milliseconds(regra->atrasoMs), socket);
        if (!regra->processar) r = falhaSoap("Receiver", "tempo esgotado simulado");
    } else {
        r = m_simulador.atender(pedido, regra);
    }
    responder(r);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio)
            .count();
    std::string resumo;
    // Logs the first cStat of the answer: in <cStat>104</cStat>, p + 7 skips the seven characters
    // of <cStat>, and the text up to the next '<' is 104.
    if (const auto p = r.corpo.find("<cStat>"); p != std::string::npos)
        resumo = " cStat " + r.corpo.substr(p + 7, r.corpo.find('<', p + 7) - p - 7);
    registrar(pedido.servico + " " + (pedido.cnpjTransmissor.empty() ? "-" : pedido.cnpjTransmissor) +
              " -> " + std::to_string(r.status) + resumo + " (" + std::to_string(ms) + " ms)" + nota);
}

void Servidor::controlar(const httplib::Request& req, httplib::Response& res) {
    const std::string texto = "text/plain; charset=utf-8";
    if (req.path == "/sim/falhas") {
        if (req.method == "POST") {
            try {
                // lerRegra throws on a text it cannot read; the rule is described before it is
                // moved into Falhas, and any method other than POST or DELETE lists the rules.
                Regra r = lerRegra(req.body);
                const std::string d = descrever(r);
                m_falhas.adicionar(std::move(r));
                registrar("regra: " + d);
                res.set_content("ok " + d + "\n", texto);
            } catch (const std::exception& e) {
                res.status = 400;
                res.set_content(std::string("regra inválida: ") + e.what() + "\n", texto);
            }
            return;
        }
        if (req.method == "DELETE") {
            m_falhas.limpar();
            res.set_content("ok\n", texto);
            return;
        }
        std::string lista;
        for (const auto& r : m_falhas.regras())
            lista += descrever(r) + "\n";
        res.set_content(lista, texto);
        return;
    }
    if (req.path == "/sim/estado") {
        if (req.method == "DELETE") {
            m_simulador.limparEstado();
            res.set_content("ok\n", texto);
            return;
        }
        res.set_content(m_simulador.resumoEstado(), texto);
        return;
    }
    if (req.path == "/sim/envelhecer" && req.method == "POST") {
        // "chave=<44 dígitos>;horas=N": the note counts as authorized N hours earlier.
        std::string chave;
        int horas = 0;
        try {
            std::size_t i = 0;
            // Splits the body at ';' or newline. The loop runs until i passes size so the last
            // pair is read, and f is clamped to size so i = f + 1 ends it. "chave=K;horas=24" sets
            // both; unknown names and pairs without '=' are skipped, and a non-numeric horas makes
            // stoi throw, giving 400.
            while (i <= req.body.size()) {
                const auto f = std::min(req.body.find_first_of(";\n", i), req.body.size());
                const std::string par = req.body.substr(i, f - i);
                const auto igual = par.find('=');
                if (igual != std::string::npos) {
                    const std::string nome = par.substr(0, igual), valor = par.substr(igual + 1);
                    if (nome == "chave")
                        chave = valor;
                    else if (nome == "horas")
                        horas = std::stoi(valor);
                }
                i = f + 1;
            }
        } catch (const std::exception& e) {
            res.status = 400;
            res.set_content(std::string("pedido inválido: ") + e.what() + "\n", texto);
            return;
        }
        // false means the simulator's state holds no note under that key.
        if (!m_simulador.envelhecer(chave, horas)) {
            res.status = 404;
            res.set_content("chave desconhecida: " + chave + "\n", texto);
            return;
        }
        registrar("nota " + chave + " autorizada " + std::to_string(horas) + " h antes");
        res.set_content("ok\n", texto);
        return;
    }
    if (req.path == "/sim/csc") {
        if (req.method == "POST") {
            try {
                const Csc csc = lerCsc(req.body);
                m_simulador.registrarCsc(csc);
                registrar("CSC " + csc.id + " de " + csc.cnpj); // never the token
                res.set_content("ok\n", texto);
            } catch (const std::exception& e) {
                res.status = 400;
                res.set_content(std::string("CSC inválido: ") + e.what() + "\n", texto);
            }
        } else if (req.method == "DELETE") {
            m_simulador.limparCscs();
            res.set_content("ok\n", texto);
        } else {
            res.set_content(m_simulador.resumoCscs(), texto);
        }
        return;
    }
    if (req.path == "/sim/leiaute") {
        if (req.method == "POST") {
            // Trailing whitespace, such as the newline a shell client adds, is trimmed before the
            // name is checked; GET and a successful POST both answer with the active layout.
            std::string corpo = req.body;
            while (!corpo.empty() && std::isspace(static_cast<unsigned char>(corpo.back())))
                corpo.pop_back();
            try {
                m_simulador.usarLeiaute(corpo);
                registrar("leiaute " + corpo);
            } catch (const std::exception& e) {
                res.status = 400;
                res.set_content(std::string(e.what()) + "\n", texto);
                return;
            }
        }
        res.set_content(m_simulador.leiaute() + "\n", texto);
        return;
    }
    if (req.path == "/sim/relogio") {
        // GET only reports; POST fixes the clock, and fixarRelogioSefaz throws on a text the date
        // parser refuses, while DELETE frees it. The answer is the fixed text or "livre".
        try {
            std::string corpo = req.body;
            while (!corpo.empty() && std::isspace(static_cast<unsigned char>(corpo.back())))
                corpo.pop_back();
            if (req.method == "POST") {
                fixarRelogioSefaz(corpo);
                registrar("relógio da SEFAZ fixo em " + corpo);
            } else if (req.method == "DELETE") {
                fixarRelogioSefaz({});
                registrar("relógio da SEFAZ solto");
            }
            const std::string fixo = relogioSefazFixo();
            res.set_content((fixo.empty() ? "livre" : fixo) + "\n", texto);
        } catch (const std::exception& e) {
            res.status = 400;
            res.set_content(std::string("data e hora inválida: ") + e.what() + "\n", texto);
        }
        return;
    }
    // Any other path, and any method but POST on /sim/envelhecer, gets 404 with the list of
    // commands.
    res.status = 404;
    res.set_content(
        "use /sim/falhas (GET, POST, DELETE), /sim/estado (GET, DELETE), /sim/envelhecer (POST), /sim/csc "
        "(GET, POST, DELETE), /sim/leiaute (GET, POST) ou /sim/relogio (GET, POST, DELETE)\n",
        texto);
}

} // namespace kestrova::sefazsim
