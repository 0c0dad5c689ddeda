#include "infra/http/CurlError.h"

#include <curl/curl.h>

namespace kestrova::http {

namespace {

std::string describe(int code, const std::string& detail, const std::string& url) {
    std::string text =
        "curl error " + std::to_string(code) + " (" + curl_easy_strerror(static_cast<CURLcode>(code)) + ")";
    if (!detail.empty()) text += ": " + detail;
    if (!url.empty()) text += " [" + url + "]";
    return text;
}

} // namespace

CurlError::CurlError(int curlCode, std::string detail, std::string url, std::source_location where)
    : std::runtime_error(describe(curlCode, detail, url)), m_code(curlCode), m_kind(classify(curlCode)),
      m_detail(std::move(detail)), m_url(std::move(url)), m_where(where) {
    // OpenSSL reports a connection the peer reset right after the handshake as a handshake error;
    // what happened is a broken connection, and saying "certificate refused" would mislead.
    if (m_kind == Kind::TlsHandshake && m_detail.find("reset by peer") != std::string::npos)
        m_kind = Kind::Transfer;
    // Under TLS 1.3 the server judges the client certificate after the handshake: its refusal comes as an
    // alert on the first read, which curl reports as a receive error.
    for (const char* alerta : {"alert unknown ca", "alert bad certificate", "alert certificate required",
                               "alert certificate unknown", "alert certificate revoked",
                               "alert certificate expired", "alert access denied"})
        if (m_detail.find(alerta) != std::string::npos) m_kind = Kind::CertificateRefused;
}

CurlError::Kind CurlError::classify(int curlCode) noexcept {
    switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OPERATION_TIMEDOUT:
        return Kind::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return Kind::Connect;
    case CURLE_SSL_CONNECT_ERROR:
        return Kind::TlsHandshake;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return Kind::ServerCertificate;
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ENGINE_INITFAILED:
        return Kind::ClientCertificate;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return Kind::Transfer;
    default:
        return Kind::Other;
    }
}

} // namespace kestrova::http
