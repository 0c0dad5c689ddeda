// One e-mail through a real SMTP server on loopback (tests/peers/smtp_sink.py): over STARTTLS with a
// login and over TLS from the first byte, read back by Python's email module; and the failures a person
// must be able to understand, none of which may show the password.
#include <chrono>
#include <random>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "infra/Handles.h"
#include "infra/mail/Smtp.h"
#include "pares/SmtpTeste.h"

namespace kestrova {
namespace {

using mail::ErroEmail;
using teste::ModoSmtp;
using teste::SmtpTeste;

// Produces n bytes, each the low 8 bits of a fixed-seed generator, so the same seed gives the same
// attachment every run.
std::string bytesAleatorios(std::size_t n, unsigned semente) {
    std::string s(n, '\0');
    std::mt19937 g(semente);
    for (auto& c : s)
        c = static_cast<char>(g() & 0xFF);
    return s;
}

// Builds one message that covers two Cc addresses, a subject with non-ASCII text, a body mixing LF
// and CRLF, a line starting with '.', a 90000-byte random binary attachment and an XML with
// accents.
mail::Mensagem mensagemCompleta() {
    mail::Mensagem m;
    m.para = "cliente@destino.test";
    m.copias = {"contador@escritorio.test", "arquivo@empresa.test"};
    m.assunto = "Nota fiscal eletrônica nº 4321 — emissão de março, ação e função çãõ";
    // The "\r\n" after "anexo." is expected back as a plain "\n" (see confereRecebida). The ".
    // linha" line must come back with its leading dot intact.
    m.corpo = "Prezado cliente,\nsegue a NF-e em anexo.\r\nLinha com acentuação: ÀÉÎÕÜ ç\n. linha começando "
              "com ponto\n";
    m.anexos = {{"35260112345678000195550010000043211000043210-nfe.pdf", "application/pdf",
                 bytesAleatorios(90000, 7)},
                {"35260112345678000195550010000043211000043210-nfe.xml", "application/xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc><x>Ação</x></nfeProc>"}};
    return m;
}

// The message arrives whole: the addresses, the subject with its accents, the body, every attachment
// byte for byte, and the headers curl does not write itself.
void confereRecebida(const teste::EmailRecebido& r, const mail::Mensagem& m, const mail::ContaSmtp& conta) {
    EXPECT_EQ(r.assunto, m.assunto);
    // The From header must carry the display name "Empresa de Teste" with the account's sender
    // address in angle brackets.
    EXPECT_EQ(r.de, "Empresa de Teste <" + conta.remetente + ">");
    EXPECT_EQ(r.para, m.para);
    // Cc addresses come back in order, joined by ", ".
    EXPECT_EQ(r.cc, m.copias[0] + ", " + m.copias[1]);
    // The only difference from the sent body is CRLF turned into LF.
    EXPECT_EQ(r.corpo,
              "Prezado cliente,\nsegue a NF-e em anexo.\nLinha com acentuação: ÀÉÎÕÜ ç\n. linha começando "
              "com ponto\n");
    // The envelope sender is remetente. The envelope recipients must be To, then each Cc, in that
    // order, since vector equality compares by position.
    EXPECT_EQ(r.remetenteEnvelope, conta.remetente);
    EXPECT_EQ(r.destinatariosEnvelope, (std::vector<std::string>{m.para, m.copias[0], m.copias[1]}));
    // An ASSERT here stops the test before the per-name lookups below could index a missing entry.
    ASSERT_EQ(r.anexos.size(), m.anexos.size());
    for (const auto& a : m.anexos) {
        SCOPED_TRACE(a.nome);
        ASSERT_EQ(r.anexos.count(a.nome), 1u);
        EXPECT_TRUE(r.anexos.at(a.nome) == a.conteudo) << "anexo diferente";
    }
    // Each header must occur exactly once: none missing and none duplicated.
    for (const char* cabecalho : {"Date", "Message-ID", "From", "To", "Cc", "Subject"})
        EXPECT_EQ(r.quantos(cabecalho), 1u) << cabecalho;
    // Only 7-bit text on the wire: the accents travel encoded.
    for (const unsigned char c : r.bruto)
        ASSERT_LT(c, 0x80) << "byte de 8 bits na mensagem";
}

// Each case starts its own server, so only that case's single message is waited for. Read
// confirmation is on only in the first case and is checked through the Disposition-Notification-To
// count.
TEST(Smtp, EnviaPorStarttlsPorTlsDesdeOPrimeiroByteESemTls) {
    struct Caso {
        const char* nome;
        ModoSmtp modo;
        bool seguro;
        bool confirmacaoLeitura;
    };
    // Without `seguro` the STARTTLS offered is still taken: the server offers AUTH only after it, so
    // the login (and the mail) would fail on a connection left plain.
    const Caso casos[] = {{"STARTTLS exigido, com login", ModoSmtp::Starttls, true, true},
                          {"TLS desde o primeiro byte", ModoSmtp::TlsImplicito, true, false},
                          {"STARTTLS oferecido e aceito sem exigir", ModoSmtp::Starttls, false, false},
                          {"servidor sem TLS, conta sem exigir", ModoSmtp::Simples, false, false}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        SmtpTeste servidor(c.modo);
        auto conta = servidor.conta();
        // Overrides the server's default account with the case's seguro and confirmacaoLeitura
        // flags.
        conta.seguro = c.seguro;
        conta.confirmacaoLeitura = c.confirmacaoLeitura;
        const auto m = mensagemCompleta();
        mail::Enviar(conta, m);
        const auto recebidas = servidor.esperaMensagens(1);
        ASSERT_EQ(recebidas.size(), 1u);
        confereRecebida(recebidas[0], m, conta);
        EXPECT_EQ(recebidas[0].quantos("Disposition-Notification-To"), c.confirmacaoLeitura ? 1u : 0u);
    }
}

TEST(Smtp, QuebraDeLinhaNoAssuntoOuNoNomeNaoCriaCabecalho) {
    SmtpTeste servidor(ModoSmtp::Starttls);
    auto conta = servidor.conta();
    // CR/LF in both the display name and the subject must not open new headers or add the Bcc
    // address as a recipient.
    conta.nomeRemetente = "Empresa\r\nBcc: intruso@fora.test";
    mail::Mensagem m;
    m.para = "cliente@destino.test";
    // Mixes "\r\n" with a lone "\n", so both kinds of line break are covered.
    m.assunto = "Aviso\r\nBcc: intruso@fora.test\r\nX-Injetado: sim\nX-Outro: sim";
    m.corpo = "texto";
    mail::Enviar(conta, m);
    const auto r = servidor.esperaMensagens(1).at(0);
    EXPECT_EQ(r.quantos("Bcc"), 0u);
    EXPECT_EQ(r.quantos("X-Injetado"), 0u);
    EXPECT_EQ(r.quantos("X-Outro"), 0u);
    EXPECT_EQ(r.quantos("Subject"), 1u);
    EXPECT_EQ(r.assunto.find('\n'), std::string::npos) << r.assunto;
    // The injected text is kept, folded into the single Subject value.
    EXPECT_NE(r.assunto.find("X-Injetado"), std::string::npos)
        << "o texto fica, numa linha só: " << r.assunto;
    // Only the To address reaches the envelope, so the injected Bcc never becomes a recipient.
    EXPECT_EQ(r.destinatariosEnvelope, std::vector<std::string>{"cliente@destino.test"});
}

TEST(Smtp, FalhasExplicamOMotivoSemMostrarASenha) {
    SmtpTeste servidor(ModoSmtp::Starttls);
    SmtpTeste simples(ModoSmtp::Simples);
    struct Caso {
        const char* nome;
        mail::ContaSmtp conta;
        std::string para;
        std::vector<std::string> esperado;
    };
    // Builds three bad accounts: a wrong password, an empty trust chain, and a secure connection
    // required on a server that offers no STARTTLS.
    auto senhaErrada = servidor.conta();
    senhaErrada.senha = "Outra-Senha-Errada-55";
    auto semCadeia = servidor.conta();
    semCadeia.cadeiaConfiavel.clear();
    auto semStarttls = simples.conta();
    semStarttls.seguro = true;
    const std::string endereco = "127.0.0.1:" + std::to_string(servidor.porta());
    // The expected pieces include the SMTP reply codes the server sends, 535 for the login and 550
    // for the recipient.
    const std::vector<Caso> casos{
        {"senha errada",
         senhaErrada,
         "cliente@destino.test",
         {"falha de autenticação no servidor SMTP " + endereco, "535"}},
        {"destinatário recusado",
         servidor.conta(),
         "ninguem@recusado.test",
         {"destinatário recusado: ninguem@recusado.test", "550"}},
        {"certificado sem a cadeia de confiança",
         semCadeia,
         "cliente@destino.test",
         {"certificado do servidor SMTP " + endereco}},
        {"conexão segura exigida sem STARTTLS",
         semStarttls,
         "cliente@destino.test",
         {"não oferece STARTTLS"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        mail::Mensagem m;
        m.para = c.para;
        m.assunto = "teste";
        try {
            mail::Enviar(c.conta, m);
            ADD_FAILURE() << "não falhou";
        } catch (const ErroEmail& e) {
            const std::string texto = e.what();
            for (const auto& pedaco : c.esperado)
                EXPECT_NE(texto.find(pedaco), std::string::npos) << texto;
            // Neither the password the case sent nor SmtpTeste::kSenha may appear. For the
            // wrong-password case these two differ, so both are checked.
            EXPECT_EQ(texto.find(c.conta.senha.view()), std::string::npos) << texto;
            EXPECT_EQ(texto.find(SmtpTeste::kSenha), std::string::npos) << texto;
            EXPECT_EQ(texto.find('\n'), std::string::npos) << texto;
        }
    }
    // No failed case may have delivered a message to either server.
    EXPECT_TRUE(servidor.mensagens().empty());
    EXPECT_TRUE(simples.mensagens().empty());
}

// A port where nothing listens: the error names the server, and comes at once.
TEST(Smtp, ServidorInacessivel) {
    // Binding to port 0 lets the kernel pick a free loopback port, which is read back with
    // getsockname. The socket closes at the end of the block without ever listening, so nothing
    // answers on that port.
    int porta = 0;
    {
        UniqueFd s(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t n = sizeof a;
        ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &n);
        porta = ntohs(a.sin_port);
    }
    mail::ContaSmtp conta;
    conta.host = "127.0.0.1";
    conta.porta = porta;
    conta.remetente = "empresa@empresa.test";
    conta.usuario = "empresa@empresa.test";
    conta.senha = "Senha-Secreta-123";
    // The limit is 2000 ms but the failure must come in under 1900 ms. The error must therefore
    // come from the refused connection, not from running out the time limit.
    conta.tempoLimiteMs = 2000;
    mail::Mensagem m;
    m.para = "cliente@destino.test";
    const auto inicio = std::chrono::steady_clock::now();
    try {
        mail::Enviar(conta, m);
        ADD_FAILURE() << "não falhou";
    } catch (const ErroEmail& e) {
        EXPECT_NE(
            std::string(e.what()).find("servidor SMTP 127.0.0.1:" + std::to_string(porta) + " inacessível"),
            std::string::npos)
            << e.what();
        EXPECT_EQ(std::string(e.what()).find("Senha-Secreta-123"), std::string::npos);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::milliseconds(1900));
}

// A malformed address is refused before any connection: the listening socket never sees one.
TEST(Smtp, EnderecoMalformadoRecusadoSemConectar) {
    // This socket does listen, with a backlog of 8, so any connection attempt would be queued and
    // make it readable.
    UniqueFd escuta(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(escuta.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(escuta.get(), 8), 0);
    socklen_t n = sizeof a;
    ::getsockname(escuta.get(), reinterpret_cast<sockaddr*>(&a), &n);

    mail::ContaSmtp base;
    base.host = "127.0.0.1";
    base.porta = ntohs(a.sin_port);
    base.remetente = "empresa@empresa.test";
    base.tempoLimiteMs = 1000;
    struct Caso {
        std::string remetente, para;
        std::vector<std::string> copias;
        std::string esperado;
    };
    // Covers an address without '@', a Cc with "@@", CR/LF inside an address (shown as '?' in the
    // message), a sender without '@' and an empty recipient.
    const std::vector<Caso> casos{
        {"empresa@empresa.test", "sem-arroba.test", {}, "do destinatário inválido: \"sem-arroba.test\""},
        {"empresa@empresa.test",
         "cliente@destino.test",
         {"bom@x.test", "dois@@x.test"},
         "da cópia inválido: \"dois@@x.test\""},
        {"empresa@empresa.test",
         "cliente@destino.test\r\nBcc: x@y.test",
         {},
         "do destinatário inválido: \"cliente@destino.test??Bcc: x@y.test\""},
        {"empresa", "cliente@destino.test", {}, "do remetente inválido: \"empresa\""},
        {"empresa@empresa.test", "", {}, "e-mail sem destinatário"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.esperado);
        // Each case starts from a fresh copy of base, so one case's sender does not carry over to
        // the next.
        auto conta = base;
        conta.remetente = c.remetente;
        mail::Mensagem m;
        m.para = c.para;
        m.copias = c.copias;
        try {
            mail::Enviar(conta, m);
            ADD_FAILURE() << "não falhou";
        } catch (const ErroEmail& e) {
            EXPECT_NE(std::string(e.what()).find(c.esperado), std::string::npos) << e.what();
        }
    }
    // Polling 100 ms for POLLIN: a result of 0 means no connection arrived during any of the
    // cases.
    pollfd p{escuta.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 100), 0) << "houve conexão ao servidor";
}

} // namespace
} // namespace kestrova
