#pragma once
// An SMTP server on loopback for the mail tests (tests/peers/smtp_sink.py, started by the test itself):
// STARTTLS or TLS from the first byte, one login accepted and any other refused with 535, recipients
// containing "recusado" refused with 550. Its certificate is made for the run by a test CA.
// Every message received is kept, and read back through Python's email module (EmailRecebido).
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "infra/ini/IniFile.h"
#include "infra/mail/Smtp.h"

namespace kestrova::teste {

enum class ModoSmtp {
    Starttls,     // plain greeting, STARTTLS offered, AUTH only after it
    TlsImplicito, // TLS from the first byte (as on port 465)
    Simples       // no TLS at all
};

/// One message as the server received it, decoded by Python's email module.
struct EmailRecebido {
    std::filesystem::path eml;
    std::string bruto;                              // the bytes as received
    std::string de, para, cc, assunto, corpo;       // decoded (UTF-8); corpo with "\n" line ends
    std::vector<std::string> cabecalhos;            // header names, in order
    std::string remetenteEnvelope;                  // MAIL FROM
    std::vector<std::string> destinatariosEnvelope; // RCPT TO, in order
    std::map<std::string, std::string> anexos;      // file name -> bytes

    /// How many headers carry this name (case ignored).
    std::size_t quantos(std::string_view cabecalho) const;
};

class SmtpTeste {
public:
    static constexpr const char* kUsuario = "kestrova@empresa.test";
    static constexpr const char* kSenha = "Senha-De-Teste-7Xq";

    /// Starts the server; throws std::runtime_error when it does not come up.
    explicit SmtpTeste(ModoSmtp modo = ModoSmtp::Starttls);
    ~SmtpTeste();
    SmtpTeste(const SmtpTeste&) = delete;
    SmtpTeste& operator=(const SmtpTeste&) = delete;

    int porta() const { return m_porta; }
    /// The test CA's certificate (PEM file) that signs the server's.
    const std::filesystem::path& cadeiaConfiavel() const { return m_ca; }
    /// An account that reaches this server: host 127.0.0.1, its port, the accepted login (also the
    /// sender), `seguro` and `tlsImplicito` as the mode asks, the CA file, a 5 s limit.
    mail::ContaSmtp conta() const;
    /// The installation's sending mailbox of the accountant delivery ([EmailContabilidade] of
    /// kestrova.ini) pointed at this server, with the accepted login and `senha` as its password.
    void gravaContaContabilidade(ini::IniFile& settings, const std::string& senha = kSenha) const;

    /// The .eml files received so far, in order of arrival.
    std::vector<std::filesystem::path> mensagens() const;
    /// Waits until `quantas` messages have arrived (throws after `limite`); returns them read.
    std::vector<EmailRecebido>
    esperaMensagens(std::size_t quantas, std::chrono::milliseconds limite = std::chrono::seconds(5)) const;
    /// Reads one received message (the .eml and what the server decoded beside it).
    static EmailRecebido le(const std::filesystem::path& eml);

private:
    ModoSmtp m_modo;
    std::filesystem::path m_pasta;
    std::filesystem::path m_caixa;
    std::filesystem::path m_ca;
    int m_porta = 0;
    pid_t m_pid = -1;
};

} // namespace kestrova::teste
