#pragma once
// Sending one e-mail over SMTP with attachments: TLS from the first byte (port 465) or upgraded with
// STARTTLS, AUTH with the account's login. The password never reaches a log or an error text.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "infra/crypto/SecretString.h"

namespace kestrova::mail {

/// The mail did not go: server unreachable, TLS refused, login refused, a recipient refused...
/// The text is the reason as a person reads it (with the server's own answer where there is one).
class ErroEmail : public std::runtime_error {
public:
    /// What a caller may act on: nothing reached the server (trying again may help, and nothing was
    /// sent), the server refused the login, or anything else.
    enum class Tipo { Outro, SemConexao, Autenticacao };

    explicit ErroEmail(const std::string& texto, Tipo tipo = Tipo::Outro)
        : std::runtime_error(texto), m_tipo(tipo) {}
    Tipo tipo() const { return m_tipo; }

private:
    Tipo m_tipo;
};

struct ContaSmtp {
    std::string host;
    int porta = 0;       // 0: 465 with `seguro`, 25 without
    std::string usuario; // login; empty: no AUTH
    crypto::SecretString senha;
    std::string remetente; // From address
    std::string nomeRemetente;
    /// On: TLS is required, from the first byte on port 465, by STARTTLS on any other port.
    /// Off: plain, upgraded with STARTTLS when the server offers it.
    bool seguro = false;
    /// TLS from the first byte on a port other than 465 too (with `seguro`; 465 always is).
    bool tlsImplicito = false;
    std::filesystem::path cadeiaConfiavel; // CA file that signs the server's certificate; empty: the system's
    long tempoLimiteMs = 60000;
    bool confirmacaoLeitura = false;
};

struct Anexo {
    std::string nome;     // file name shown to the reader
    std::string tipoMime; // "application/pdf", "application/xml"...
    std::string conteudo; // bytes
};

struct Mensagem {
    std::string para;
    std::vector<std::string> copias;
    std::string assunto; // UTF-8; encoded for the header when not ASCII
    std::string corpo;   // UTF-8 text, lines separated by "\n" or "\r\n"
    std::vector<Anexo> anexos;
};

/// A single address as the system accepts it: local part, one "@", a domain with a dot, no spaces,
/// no angle brackets, no control characters.
bool EnderecoValido(std::string_view endereco);

/// Sends the message; throws ErroEmail. Every address is checked with EnderecoValido first.
void Enviar(const ContaSmtp& conta, const Mensagem& mensagem);

} // namespace kestrova::mail
