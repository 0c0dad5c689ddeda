#include "infra/mail/Smtp.h"

#include <cctype>
#include <cstdlib>

#include <curl/curl.h>

#include "infra/CLibraries.h"
#include "infra/Handles.h"
#include "infra/mail/Headers.h"

namespace kestrova::mail {

namespace {

using CurlPtr = Handle<CURL, curl_easy_cleanup>;
using SlistPtr = Handle<curl_slist, curl_slist_free_all>;
using MimePtr = Handle<curl_mime, curl_mime_free>;

// RFC 5321 section 4.5.3.1: 64 characters of local part, 254 for the whole path.
constexpr std::size_t kLocalMax = 64;
constexpr std::size_t kAddressMax = 254;

// Addresses and server texts go into error messages that end up in one-line answers.
std::string visible(std::string_view text) {
    std::string out;
    for (const unsigned char c : text)
        out += c < ' ' || c == 127 ? '?' : static_cast<char>(c);
    return out;
}

// Host names and address literals only: the host becomes part of a URL, where "/", "@" or "?" would
// change what is reached.
bool validHost(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    for (const unsigned char c : host)
        if (!std::isalnum(c) && c != '.' && c != '-' && c != '_' && c != ':') return false;
    return true;
}

// What the server last said and which recipient was being offered, for the error texts. Only the
// server's replies and our RCPT commands are looked at: the AUTH command carries the password and is
// dropped unread, so the password cannot reach a text built from here.
struct Dialogue {
    std::string lastRefusal; // the last 4xx or 5xx reply: the QUIT after a failure answers 221
    std::string lastRecipient;
};

int replyCode(const std::string& reply) {
    if (reply.size() < 3 || !std::isdigit(static_cast<unsigned char>(reply[0]))) return 0;
    return std::atoi(reply.substr(0, 3).c_str());
}

int watchDialogue(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
    auto* d = static_cast<Dialogue*>(user);
    std::string_view text(data, size);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    if (type == CURLINFO_HEADER_IN) {
        const auto lastLine = text.rfind('\n');
        std::string reply = visible(lastLine == std::string_view::npos ? text : text.substr(lastLine + 1));
        if (replyCode(reply) >= 400) d->lastRefusal = std::move(reply);
    } else if (type == CURLINFO_HEADER_OUT && text.substr(0, 8) == "RCPT TO:") {
        const auto open = text.find('<'), close = text.find('>');
        if (open != std::string_view::npos && close != std::string_view::npos && close > open)
            d->lastRecipient = visible(text.substr(open + 1, close - open - 1));
    }
    return 0;
}

std::string withReply(const std::string& text, const std::string& reply) {
    return reply.empty() ? text : text + " (" + reply + ")";
}

[[noreturn]] void fail(CURLcode rc, const char* buffer, const Dialogue& d, const std::string& server,
                       const ContaSmtp& conta) {
    const std::string detail = visible(buffer[0] ? std::string(buffer) : std::string(curl_easy_strerror(rc)));
    const std::string& reply = d.lastRefusal;
    const int code = replyCode(reply);
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        throw ErroEmail("servidor SMTP " + server + " inacessível: " + detail, ErroEmail::Tipo::SemConexao);
    case CURLE_OPERATION_TIMEDOUT:
        throw ErroEmail("servidor SMTP " + server + " não respondeu em " +
                        std::to_string(conta.tempoLimiteMs) + " ms: " + detail);
    case CURLE_LOGIN_DENIED:
        throw ErroEmail(withReply("falha de autenticação no servidor SMTP " + server, reply),
                        ErroEmail::Tipo::Autenticacao);
    case CURLE_USE_SSL_FAILED:
        throw ErroEmail("servidor SMTP " + server + " não oferece STARTTLS e a conexão segura é exigida");
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        throw ErroEmail("certificado do servidor SMTP " + server + " não é confiável: " + detail);
    case CURLE_SSL_CONNECT_ERROR:
        throw ErroEmail("falha na conexão segura (TLS) com o servidor SMTP " + server + ": " + detail);
    default:
        break;
    }
    // A server that wants a login it was not offered (no AUTH advertised) refuses the sender with 530.
    if (code == 530 || code == 534 || code == 535)
        throw ErroEmail(withReply("falha de autenticação no servidor SMTP " + server, reply),
                        ErroEmail::Tipo::Autenticacao);
    if (detail.rfind("RCPT failed", 0) == 0)
        throw ErroEmail(withReply("destinatário recusado: " + d.lastRecipient, reply));
    if (detail.rfind("MAIL failed", 0) == 0)
        throw ErroEmail(withReply("remetente recusado: " + visible(conta.remetente), reply));
    throw ErroEmail(withReply("falha ao enviar e-mail pelo servidor SMTP " + server + ": " + detail, reply));
}

void checkAddress(const std::string& address, const char* role) {
    if (!EnderecoValido(address))
        throw ErroEmail(std::string("endereço de e-mail ") + role + " inválido: \"" + visible(address) +
                        "\"");
}

// Names and types go into MIME part headers; nothing in them may end the line or the quoted value.
std::string safeFileName(const std::string& name) {
    std::string out;
    for (const unsigned char c : oneLine(name))
        out += c == '"' || c == '\\' || c == '/' ? '_' : static_cast<char>(c);
    return out.empty() ? std::string("anexo") : out;
}

std::string safeMimeType(const std::string& type) {
    const auto slash = type.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == type.size())
        return "application/octet-stream";
    for (const unsigned char c : type)
        if (!std::isalnum(c) && std::string_view("/+-.").find(static_cast<char>(c)) == std::string_view::npos)
            return "application/octet-stream";
    return type;
}

class Sender {
public:
    Sender() {
        // curl_easy_init would run curl's global start itself, which is not thread-safe.
        ensureCLibraries();
        m_curl.reset(curl_easy_init());
        if (!m_curl) throw ErroEmail("falha ao preparar o envio de e-mail (curl_easy_init)");
    }

    template <class T> void set(CURLoption option, T value) {
        const CURLcode rc = curl_easy_setopt(m_curl.get(), option, value);
        if (rc != CURLE_OK)
            throw ErroEmail(std::string("falha ao preparar o envio de e-mail: ") + curl_easy_strerror(rc));
    }

    void append(SlistPtr& list, const std::string& line) {
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (!grown) throw ErroEmail("falha ao preparar o envio de e-mail: memória esgotada");
        list.release(); // grown now owns the earlier nodes
        list.reset(grown);
    }

    curl_mimepart* addPart(curl_mime* mime, std::string_view data, const char* type, const char* encoder) {
        curl_mimepart* part = curl_mime_addpart(mime);
        if (!part || curl_mime_data(part, data.data(), data.size()) != CURLE_OK ||
            curl_mime_type(part, type) != CURLE_OK || curl_mime_encoder(part, encoder) != CURLE_OK)
            throw ErroEmail("falha ao montar a mensagem de e-mail");
        return part;
    }

    CURL* get() const { return m_curl.get(); }

private:
    CurlPtr m_curl;
};

} // namespace

bool EnderecoValido(std::string_view endereco) {
    const auto at = endereco.find('@');
    if (at == std::string_view::npos || at == 0 || at > kLocalMax || endereco.size() > kAddressMax)
        return false;
    if (endereco.find('@', at + 1) != std::string_view::npos) return false;
    for (const unsigned char c : endereco)
        // Besides blanks and brackets, what would split or quote a header's address list.
        if (c <= ' ' || c >= 127 ||
            std::string_view("<>,;:\"()[]\\").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    const std::string_view local = endereco.substr(0, at), domain = endereco.substr(at + 1);
    if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos)
        return false;
    if (domain.empty() || domain.find('.') == std::string_view::npos) return false;
    if (domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string_view::npos)
        return false;
    if (domain.front() == '-' || domain.back() == '-') return false;
    return true;
}

void Enviar(const ContaSmtp& conta, const Mensagem& mensagem) {
    // Every address is judged before a connection exists, so a bad one costs no round trip and leaves no
    // half-sent mail.
    checkAddress(conta.remetente, "do remetente");
    if (mensagem.para.empty()) throw ErroEmail("e-mail sem destinatário");
    checkAddress(mensagem.para, "do destinatário");
    for (const auto& copia : mensagem.copias)
        checkAddress(copia, "da cópia");
    if (!validHost(conta.host)) throw ErroEmail("servidor SMTP inválido: \"" + visible(conta.host) + "\"");
    const int port = conta.porta != 0 ? conta.porta : (conta.seguro ? 465 : 25);
    if (port < 1 || port > 65535)
        throw ErroEmail("porta SMTP inválida: " + std::to_string(port) + " (" + conta.host + ")");

    const bool implicitTls = conta.seguro && (port == 465 || conta.tlsImplicito);
    const bool literalV6 = conta.host.find(':') != std::string::npos;
    const std::string hostInUrl = literalV6 ? "[" + conta.host + "]" : conta.host;
    const std::string server = hostInUrl + ":" + std::to_string(port);
    const std::string url = std::string(implicitTls ? "smtps://" : "smtp://") + server;

    Sender s;
    char buffer[CURL_ERROR_SIZE] = {};
    Dialogue dialogue;
    s.set(CURLOPT_ERRORBUFFER, buffer);
    s.set(CURLOPT_NOSIGNAL, 1L);
    s.set(CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    s.set(CURLOPT_URL, url.c_str());
    s.set(CURLOPT_TIMEOUT_MS, conta.tempoLimiteMs);
    s.set(CURLOPT_CONNECTTIMEOUT_MS, conta.tempoLimiteMs);
    s.set(CURLOPT_USE_SSL,
          conta.seguro ? static_cast<long>(CURLUSESSL_ALL) : static_cast<long>(CURLUSESSL_TRY));
    s.set(CURLOPT_SSL_VERIFYPEER, 1L);
    s.set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!conta.cadeiaConfiavel.empty()) s.set(CURLOPT_CAINFO, conta.cadeiaConfiavel.c_str());
    // An SMTP session has nothing to do with the HTTP proxies of the environment.
    s.set(CURLOPT_PROXY, "");
    if (!conta.usuario.empty()) {
        s.set(CURLOPT_USERNAME, conta.usuario.c_str());
        s.set(CURLOPT_PASSWORD, conta.senha.c_str());
    }
    // The dialogue is watched for the error texts only; it is never printed (see watchDialogue).
    s.set(CURLOPT_DEBUGFUNCTION, watchDialogue);
    s.set(CURLOPT_DEBUGDATA, &dialogue);
    s.set(CURLOPT_VERBOSE, 1L);

    const std::string from = "<" + conta.remetente + ">";
    s.set(CURLOPT_MAIL_FROM, from.c_str());
    SlistPtr recipients;
    s.append(recipients, "<" + mensagem.para + ">");
    for (const auto& copia : mensagem.copias)
        s.append(recipients, "<" + copia + ">");
    s.set(CURLOPT_MAIL_RCPT, recipients.get());

    SlistPtr headers;
    s.append(headers, "Date: " + formatDateNow());
    s.append(headers, "Message-ID: " + makeMessageId(conta.remetente));
    s.append(headers, "From: " + formatMailbox(conta.nomeRemetente, conta.remetente));
    s.append(headers, "To: " + mensagem.para);
    if (!mensagem.copias.empty()) {
        std::string cc;
        for (const auto& copia : mensagem.copias)
            cc += (cc.empty() ? "" : ", ") + copia;
        s.append(headers, "Cc: " + cc);
    }
    s.append(headers, "Subject: " + encodeHeaderText(mensagem.assunto));
    if (conta.confirmacaoLeitura) s.append(headers, "Disposition-Notification-To: " + conta.remetente);
    s.set(CURLOPT_HTTPHEADER, headers.get());

    MimePtr mime(curl_mime_init(s.get()));
    if (!mime) throw ErroEmail("falha ao montar a mensagem de e-mail");
    const std::string body = toCrlf(mensagem.corpo);
    s.addPart(mime.get(), body, "text/plain; charset=UTF-8", "quoted-printable");
    for (const auto& anexo : mensagem.anexos) {
        curl_mimepart* part =
            s.addPart(mime.get(), anexo.conteudo, safeMimeType(anexo.tipoMime).c_str(), "base64");
        if (curl_mime_filename(part, safeFileName(anexo.nome).c_str()) != CURLE_OK)
            throw ErroEmail("falha ao montar a mensagem de e-mail");
    }
    s.set(CURLOPT_MIMEPOST, mime.get());

    const CURLcode rc = curl_easy_perform(s.get());
    if (rc != CURLE_OK) fail(rc, buffer, dialogue, server, conta);
}

} // namespace kestrova::mail
