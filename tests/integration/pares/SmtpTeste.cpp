/*
 * Runs an SMTP sink script under python3 on loopback with a fixed login, in plain, STARTTLS or
 * implicit TLS mode, and reads back the messages it stores. The constructor makes a temporary
 * folder with a mailbox subfolder and, in the TLS modes only, a test CA and a server certificate.
 * iniciaSimulador returns the port and fills the pid, and the destructor stops the process and
 * removes the folder. conta and gravaContaContabilidade pass the port, credentials and CA to the
 * code under test. mensagens and esperaMensagens poll the mailbox for .eml files, and le loads
 * each one with the part files stored beside it.
 */
#include "pares/SmtpTeste.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "ProcessoSimulador.h"
#include "infra/crypto/TestCertificates.h"

namespace kestrova::teste {

namespace {

const std::filesystem::path kSink = std::filesystem::path(KESTROVA_SOURCE_DIR) / "tests/peers/smtp_sink.py";

std::string leArquivo(const std::filesystem::path& arquivo) {
    std::ifstream in(arquivo, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void gravaArquivo(const std::filesystem::path& arquivo, const std::string& conteudo) {
    std::ofstream out(arquivo, std::ios::binary);
    out << conteudo;
    if (!out) throw std::runtime_error("não gravou " + arquivo.string());
}

// Splits on '\n' and keeps any '\r'. A final newline adds no empty entry: "a\n\nb\n" gives {"a",
// "", "b"}, and "" gives an empty list.
std::vector<std::string> linhas(const std::string& texto) {
    std::vector<std::string> lista;
    std::size_t inicio = 0;
    while (inicio < texto.size()) {
        const auto fim = texto.find('\n', inicio);
        lista.push_back(texto.substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio));
        if (fim == std::string::npos) break;
        inicio = fim + 1;
    }
    return lista;
}

} // namespace

// Counts entries equal to the given name ignoring case. Each entry is a whole stored line, so
// "subject" matches "Subject" but not "Subject: x".
std::size_t EmailRecebido::quantos(std::string_view cabecalho) const {
    const auto igual = [&](const std::string& nome) {
        return std::equal(nome.begin(), nome.end(), cabecalho.begin(), cabecalho.end(),
                          [](char a, char b) { return std::tolower(a) == std::tolower(b); });
    };
    return static_cast<std::size_t>(std::count_if(cabecalhos.begin(), cabecalhos.end(), igual));
}

SmtpTeste::SmtpTeste(ModoSmtp modo) : m_modo(modo) {
    std::string modelo = (std::filesystem::temp_directory_path() / "smtp-teste-XXXXXX").string();
    if (!::mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp falhou");
    m_pasta = modelo;
    m_caixa = m_pasta / "caixa";
    std::filesystem::create_directories(m_caixa);

    std::vector<std::string> argumentos{"/usr/bin/python3", kSink.string(), "--pasta", m_caixa.string(),
                                        "--usuario",        kUsuario,       "--senha", kSenha};
    // Plain mode writes no certificate and leaves m_ca empty.
    if (modo == ModoSmtp::Simples) {
        argumentos.insert(argumentos.end(), {"--modo", "plain"});
    } else {
        const crypto::TestCertificateAuthority ca("Kestrova SMTP Test CA");
        const auto servidor = ca.issueServer({"localhost"}, {"127.0.0.1"});
        m_ca = m_pasta / "ca.pem";
        gravaArquivo(m_ca, ca.certificatePem());
        gravaArquivo(m_pasta / "servidor.pem", servidor.certificatePem);
        gravaArquivo(m_pasta / "servidor.key", servidor.privateKeyPem);
        // Starttls passes "starttls", and TlsImplicito passes "tls".
        argumentos.insert(argumentos.end(), {"--modo", modo == ModoSmtp::Starttls ? "starttls" : "tls",
                                             "--cert", (m_pasta / "servidor.pem").string(), "--chave",
                                             (m_pasta / "servidor.key").string()});
    }
    try {
        m_porta = iniciaSimulador(argumentos, m_pid);
    } catch (...) {
        // The destructor will not run after a throwing constructor, so the folder is removed here.
        std::error_code ec;
        std::filesystem::remove_all(m_pasta, ec);
        throw;
    }
}

SmtpTeste::~SmtpTeste() {
    paraSimulador(m_pid);
    std::error_code ec;
    std::filesystem::remove_all(m_pasta, ec);
}

mail::ContaSmtp SmtpTeste::conta() const {
    mail::ContaSmtp conta;
    conta.host = "127.0.0.1";
    conta.porta = m_porta;
    conta.usuario = kUsuario;
    conta.senha = kSenha;
    conta.remetente = kUsuario;
    conta.nomeRemetente = "Empresa de Teste";
    // seguro covers both TLS modes, and tlsImplicito only the implicit one. In plain mode
    // cadeiaConfiavel is an empty path.
    conta.seguro = m_modo != ModoSmtp::Simples;
    conta.tlsImplicito = m_modo == ModoSmtp::TlsImplicito;
    conta.cadeiaConfiavel = m_ca;
    conta.tempoLimiteMs = 5000;
    return conta;
}

// The password comes from the caller rather than from kSenha, while host, port, user and CA come
// from the sink. In plain mode CadeiaSmtp is written empty.
void SmtpTeste::gravaContaContabilidade(ini::IniFile& settings, const std::string& senha) const {
    settings.set("EmailContabilidade", "Host", "127.0.0.1");
    settings.set("EmailContabilidade", "Porta", std::to_string(m_porta));
    settings.set("EmailContabilidade", "Usuario", kUsuario);
    settings.set("EmailContabilidade", "Senha", senha);
    settings.set("EmailContabilidade", "CadeiaSmtp", m_ca.string());
}

std::vector<std::filesystem::path> SmtpTeste::mensagens() const {
    std::vector<std::filesystem::path> lista;
    // Without an error_code this throws std::filesystem::filesystem_error if the mailbox folder is
    // gone. Sorting by name keeps the order stable.
    for (const auto& e : std::filesystem::directory_iterator(m_caixa))
        if (e.path().extension() == ".eml") lista.push_back(e.path());
    std::sort(lista.begin(), lista.end());
    return lista;
}

std::vector<EmailRecebido> SmtpTeste::esperaMensagens(std::size_t quantas,
                                                      std::chrono::milliseconds limite) const {
    const auto fim = std::chrono::steady_clock::now() + limite;
    // Lists once before checking the deadline, so quantas 0 returns at once. The result may hold
    // more than quantas messages.
    auto lista = mensagens();
    while (lista.size() < quantas) {
        if (std::chrono::steady_clock::now() > fim)
            throw std::runtime_error("o servidor SMTP de teste recebeu " + std::to_string(lista.size()) +
                                     " mensagem(ns), esperadas " + std::to_string(quantas));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        lista = mensagens();
    }
    std::vector<EmailRecebido> lidas;
    for (const auto& eml : lista)
        lidas.push_back(le(eml));
    return lidas;
}

EmailRecebido SmtpTeste::le(const std::filesystem::path& eml) {
    // The parts live in a folder named after the .eml file without its extension, so
    // caixa/0001.eml is read from caixa/0001/de, caixa/0001/para and so on. A missing part file
    // reads as an empty string.
    const auto partes = eml.parent_path() / eml.stem();
    EmailRecebido m;
    m.eml = eml;
    m.bruto = leArquivo(eml);
    m.de = leArquivo(partes / "de");
    m.para = leArquivo(partes / "para");
    m.cc = leArquivo(partes / "cc");
    m.assunto = leArquivo(partes / "assunto");
    m.corpo = leArquivo(partes / "corpo");
    m.cabecalhos = linhas(leArquivo(partes / "cabecalhos"));
    auto envelope = linhas(leArquivo(partes / "envelope"));
    // The first envelope line becomes the sender and the remaining lines the recipients. An empty
    // envelope leaves both empty.
    if (!envelope.empty()) {
        m.remetenteEnvelope = envelope.front();
        m.destinatariosEnvelope.assign(envelope.begin() + 1, envelope.end());
    }
    // Throws if the anexos folder is missing. Attachments are keyed by file name.
    for (const auto& e : std::filesystem::directory_iterator(partes / "anexos"))
        m.anexos[e.path().filename().string()] = leArquivo(e.path());
    return m;
}

} // namespace kestrova::teste
