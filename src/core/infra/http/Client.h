#pragma once
// HTTPS client over libcurl for SOAP calls with mutual TLS: client certificate from memory, TLS 1.2 or
// later, a configurable trust chain for the servers, time-outs and an optional proxy.
// One Client keeps one connection alive between calls; use one Client per thread.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "infra/crypto/Credential.h"
#include "infra/crypto/SecretString.h"
#include "infra/http/CurlError.h"

namespace kestrova::http {

/// The client certificate with its private key, held in memory (never written to disk), or a loaded
/// credential whose key may be on a token (its private operations then run there).
struct ClientIdentity {
    enum class Format { Pkcs12, Pem, Credential };
    Format format = Format::Pkcs12;
    std::string certificate;       // PKCS#12 bytes, or the PEM certificate (chain allowed)
    crypto::SecretString key;      // PEM private key (Pem format only)
    crypto::SecretString password; // PKCS#12 password or PEM key pass phrase; never logged
    std::shared_ptr<const crypto::Credential> credential; // Credential format only
    bool empty() const { return format == Format::Credential ? !credential : certificate.empty(); }
};

enum class TlsMinimum { Tls12, Tls13 };

struct ClientOptions {
    std::chrono::milliseconds timeout{5000};     // whole call; 0 means no limit
    std::chrono::milliseconds connectTimeout{0}; // 0: bounded by timeout only
    TlsMinimum minimumTls = TlsMinimum::Tls12;
    std::string caFile;     // PEM file with the certificates trusted for the servers; empty: system store
    std::string caPath;     // folder of hashed CA certificates; empty: none
    std::string cipherList; // OpenSSL cipher string, e.g. "DEFAULT@SECLEVEL=1" for servers with small DH keys
    std::string proxyHost;  // empty: no proxy at all (environment variables are ignored)
    int proxyPort = 0;
    std::string proxyUser;
    crypto::SecretString proxyPassword;
    ClientIdentity identity;
    std::size_t maxResponseBytes = 64u * 1024u * 1024u;
};

struct Response {
    long status = 0;
    std::string body;
    std::string contentType;
    std::chrono::microseconds elapsed{0};
};

class Client {
public:
    explicit Client(ClientOptions options);
    ~Client();
    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;

    /// POSTs body to an https URL. Any HTTP status is returned as a Response; a failure of the transport
    /// (time-out, TLS, connection) throws CurlError.
    Response post(const std::string& url, const std::string& body, const std::vector<std::string>& headers);
    /// Same for another method ("GET" sends no body; "DELETE", "PUT" send it).
    Response request(const std::string& method, const std::string& url, const std::string& body,
                     const std::vector<std::string>& headers);

    /// GETs an https URL streaming the body into `target` (created or truncated, mode 0600), never more
    /// than maxResponseBytes: a larger body, announced or sent, throws CurlError. The Response carries
    /// the status and no body; the file holds whatever arrived, also after an error.
    Response getToFile(const std::string& url, const std::filesystem::path& target);

    const ClientOptions& options() const { return m_options; }

private:
    struct Handle;
    void perform(const std::string& method, const std::string& url, const std::string& body,
                 const std::vector<std::string>& headers, void* sink, Response& response);
    ClientOptions m_options;
    std::unique_ptr<Handle> m_handle;
};

} // namespace kestrova::http
