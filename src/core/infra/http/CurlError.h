#pragma once
// Transport failures of the HTTP client: the libcurl code, its error-buffer text and where it was raised.
#include <source_location>
#include <stdexcept>
#include <string>

namespace kestrova::http {

class CurlError : public std::runtime_error {
public:
    /// What the caller can act on; everything else is Other.
    enum class Kind {
        Timeout,            // the transfer or the connection took longer than allowed
        Connect,            // host not found, refused, unreachable, proxy refused
        TlsHandshake,       // handshake failed or the peer closed it (includes a refused client certificate)
        ServerCertificate,  // the server's chain or name did not verify against the trusted chain
        ClientCertificate,  // our certificate could not be loaded (bad file, wrong password)
        CertificateRefused, // the server refused our certificate (TLS alert: unknown CA, bad or missing
                            // certificate)
        Transfer,           // connection broken while sending or receiving, nothing or garbage received
        Other
    };

    CurlError(int curlCode, std::string detail, std::string url,
              std::source_location where = std::source_location::current());

    int code() const noexcept { return m_code; }
    Kind kind() const noexcept { return m_kind; }
    const std::string& detail() const noexcept { return m_detail; }
    const std::string& url() const noexcept { return m_url; }
    const std::source_location& where() const noexcept { return m_where; }
    bool isTimeout() const noexcept { return m_kind == Kind::Timeout; }

    static Kind classify(int curlCode) noexcept;

private:
    int m_code;
    Kind m_kind;
    std::string m_detail;
    std::string m_url;
    std::source_location m_where;
};

} // namespace kestrova::http
