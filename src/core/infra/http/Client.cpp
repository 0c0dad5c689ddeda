/*
 * Sends HTTPS requests through one reused libcurl easy handle, with server verification, an
 * optional client identity and a byte limit on every answer. The constructor sets the per-client
 * options once. post, request and getToFile each fill a Sink that says where the body goes and
 * hand it to perform, which sets the per-call options, runs the transfer and fills the Response.
 * writeBody streams each piece into the Sink and stops the transfer at the limit, and every
 * failure becomes a CurlError whose detail comes from the error buffer, a token failure or the
 * Sink's flags.
 */
#include "infra/http/Client.h"

#include <cerrno>
#include <cstring>

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include "infra/CLibraries.h"
#include "infra/Handles.h"

namespace kestrova::http {

namespace {

using CurlPtr = Handle<CURL, curl_easy_cleanup>;
using SlistPtr = Handle<curl_slist, curl_slist_free_all>;

// Where a body goes: a string, or a file descriptor written as the pieces arrive.
struct Sink {
    // writeBody uses only one of these: it appends to body when that is set and writes to fd
    // otherwise.
    std::string* body = nullptr;
    int fd = -1;
    std::size_t limit = 0;
    // received counts the bytes accepted against limit; overflow and writeErrno tell perform's
    // error check which of the two stops caused a write error.
    std::size_t received = 0;
    bool overflow = false;
    int writeErrno = 0;
};

// Loops because write may take fewer bytes than asked for. EINTR retries; any other error stores
// errno in err and returns false, and the bytes already written stay written.
bool writeAll(int fd, const char* data, std::size_t bytes, int& err) {
    while (bytes > 0) {
        const ssize_t n = ::write(fd, data, bytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        data += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t bytes = size * count;
    // The check runs before anything is stored, so a piece that would cross the limit is dropped
    // whole: with limit 100, received 90 and a piece of 20, none of the 20 is kept.
    if (sink->received + bytes > sink->limit) {
        sink->overflow = true;
        return 0; // makes curl stop with CURLE_WRITE_ERROR
    }
    if (sink->body) {
        sink->body->append(data, bytes);
    } else if (!writeAll(sink->fd, data, bytes, sink->writeErrno)) {
        // A short count makes curl abort the same way as an overflow; writeErrno then carries the
        // reason.
        return 0;
    }
    sink->received += bytes;
    return bytes;
}

// The credential's key and certificate go into each TLS context curl makes; a token key stays an
// OpenSSL key whose signature runs on the token.
CURLcode installCredential(CURL*, void* sslContext, void* credential) {
    // curl calls this for each new TLS context, so a reconnect is given the credential again. Any
    // refusal maps to CURLE_SSL_CERTPROBLEM, which CurlError classifies as ClientCertificate.
    auto* ctx = static_cast<SSL_CTX*>(sslContext);
    const auto* c = static_cast<const crypto::Credential*>(credential);
    if (SSL_CTX_use_certificate(ctx, c->certificate()) != 1 || SSL_CTX_use_PrivateKey(ctx, c->key()) != 1)
        return CURLE_SSL_CERTPROBLEM;
    for (const auto& ca : c->chain())
        if (SSL_CTX_add1_chain_cert(ctx, ca.get()) != 1) return CURLE_SSL_CERTPROBLEM;
    return CURLE_OK;
}

} // namespace

// Held through a unique_ptr so its address stays fixed: curl keeps a pointer to errorBuffer, and a
// moved Client still owns the same Handle.
struct Client::Handle {
    CurlPtr curl;
    char errorBuffer[CURL_ERROR_SIZE] = {};
};

Client::Client(ClientOptions options) : m_options(std::move(options)), m_handle(std::make_unique<Handle>()) {
    // curl_easy_init would run curl's global start itself, which is not thread-safe.
    ensureCLibraries();
    m_handle->curl.reset(curl_easy_init());
    if (!m_handle->curl) throw CurlError(CURLE_FAILED_INIT, "curl_easy_init failed", {});
    CURL* c = m_handle->curl.get();
    // Every setopt is checked and a failure throws with the option's name; the already built
    // m_handle is then destroyed with the failed object, which releases the curl handle.
    auto set = [&](CURLcode rc, const char* what) {
        if (rc != CURLE_OK) throw CurlError(rc, std::string("setting ") + what, {});
    };
    set(curl_easy_setopt(c, CURLOPT_ERRORBUFFER, m_handle->errorBuffer), "error buffer");
    set(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L), "nosignal");
    set(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https"), "protocols");
    set(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L), "redirects");
    set(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(m_options.timeout.count())), "timeout");
    // At 0 nothing is set, so curl's default connect limit applies beneath the overall timeout.
    if (m_options.connectTimeout.count() > 0)
        set(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                             static_cast<long>(m_options.connectTimeout.count())),
            "connect timeout");
    // Any value other than Tls13 asks for TLS 1.2; curl treats this setting as the lowest version
    // allowed.
    const long tls =
        m_options.minimumTls == TlsMinimum::Tls13 ? CURL_SSLVERSION_TLSv1_3 : CURL_SSLVERSION_TLSv1_2;
    set(curl_easy_setopt(c, CURLOPT_SSLVERSION, tls), "TLS version");
    set(curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L), "verify peer");
    set(curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L), "verify host");
    // Empty strings are skipped so curl keeps its defaults; curl copies string options, so these
    // c_str pointers need not outlive the call.
    if (!m_options.caFile.empty())
        set(curl_easy_setopt(c, CURLOPT_CAINFO, m_options.caFile.c_str()), "CA file");
    if (!m_options.caPath.empty())
        set(curl_easy_setopt(c, CURLOPT_CAPATH, m_options.caPath.c_str()), "CA path");
    if (!m_options.cipherList.empty())
        set(curl_easy_setopt(c, CURLOPT_SSL_CIPHER_LIST, m_options.cipherList.c_str()), "cipher list");

    // An empty proxy string turns proxies off, including the ones environment variables would impose.
    set(curl_easy_setopt(c, CURLOPT_PROXY, m_options.proxyHost.c_str()), "proxy");
    // Port, user and password are set only with a proxy host; a port of 0 or less sets no port
    // option.
    if (!m_options.proxyHost.empty()) {
        if (m_options.proxyPort > 0)
            set(curl_easy_setopt(c, CURLOPT_PROXYPORT, static_cast<long>(m_options.proxyPort)), "proxy port");
        if (!m_options.proxyUser.empty()) {
            set(curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, m_options.proxyUser.c_str()), "proxy user");
            set(curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, m_options.proxyPassword.c_str()),
                "proxy password");
        }
    }

    const ClientIdentity& id = m_options.identity;
    // The Credential format goes through the SSL context callback and sets nothing when no
    // credential is held. The other formats hand over bytes that curl copies (CURL_BLOB_COPY), so
    // the local blobs may end here.
    if (id.format == ClientIdentity::Format::Credential) {
        // The pointer stays valid as long as this Client, because m_options.identity keeps the
        // shared_ptr to it.
        if (id.credential) {
            set(curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, installCredential), "client credential");
            set(curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, const_cast<crypto::Credential*>(id.credential.get())),
                "client credential");
        }
    } else if (!id.empty()) {
        curl_blob cert{const_cast<char*>(id.certificate.data()), id.certificate.size(), CURL_BLOB_COPY};
        set(curl_easy_setopt(c, CURLOPT_SSLCERT_BLOB, &cert), "client certificate");
        // A PKCS#12 blob carries its key inside it, so only the PEM branch sends a separate key
        // blob.
        if (id.format == ClientIdentity::Format::Pkcs12) {
            set(curl_easy_setopt(c, CURLOPT_SSLCERTTYPE, "P12"), "certificate type");
        } else {
            set(curl_easy_setopt(c, CURLOPT_SSLCERTTYPE, "PEM"), "certificate type");
            curl_blob key{const_cast<char*>(id.key.view().data()), id.key.size(), CURL_BLOB_COPY};
            set(curl_easy_setopt(c, CURLOPT_SSLKEY_BLOB, &key), "client key");
            set(curl_easy_setopt(c, CURLOPT_SSLKEYTYPE, "PEM"), "key type");
        }
        // One password serves as the PKCS#12 password or the PEM pass phrase.
        if (!id.password.empty())
            set(curl_easy_setopt(c, CURLOPT_KEYPASSWD, id.password.c_str()), "key password");
    }
}

Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

Response Client::post(const std::string& url, const std::string& body,
                      const std::vector<std::string>& headers) {
    return request("POST", url, body, headers);
}

Response Client::request(const std::string& method, const std::string& url, const std::string& body,
                         const std::vector<std::string>& headers) {
    Response response;
    Sink sink;
    sink.body = &response.body;
    perform(method, url, body, headers, &sink, response);
    return response;
}

Response Client::getToFile(const std::string& url, const std::filesystem::path& target) {
    // O_NOFOLLOW refuses a symbolic link as the last part of the path. Mode 0600 applies only when
    // the file is created; an existing file keeps its mode but is truncated.
    UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid())
        throw CurlError(CURLE_WRITE_ERROR, "cannot open " + target.string() + ": " + std::strerror(errno),
                        url);
    Response response;
    Sink sink;
    sink.fd = fd.get();
    // Sink.body stays null, so the Response body stays empty; if perform throws, the bytes already
    // written stay in the file.
    perform("GET", url, {}, {}, &sink, response);
    // fsync runs before close so success is reported only after the data reached the disk; release
    // takes the descriptor out of fd before close.
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0)
        throw CurlError(CURLE_WRITE_ERROR, "cannot write " + target.string() + ": " + std::strerror(errno),
                        url);
    return response;
}

void Client::perform(const std::string& method, const std::string& url, const std::string& body,
                     const std::vector<std::string>& headers, void* sinkPointer, Response& response) {
    auto& sink = *static_cast<Sink*>(sinkPointer);
    sink.limit = m_options.maxResponseBytes;
    CURL* c = m_handle->curl.get();
    // Cleared so a message from an earlier call cannot appear in this call's error.
    m_handle->errorBuffer[0] = '\0';
    SlistPtr list;
    for (const auto& header : headers) {
        curl_slist* grown = curl_slist_append(list.get(), header.c_str());
        if (!grown) throw CurlError(CURLE_OUT_OF_MEMORY, "header list", url);
        // curl_slist_append returns the head of the list it grew, which after the first header is
        // the same pointer. Releasing first keeps reset from freeing nodes the list still uses. On
        // a null return the old list is still owned and is freed when the exception leaves.
        list.release(); // grown now owns the previous nodes
        list.reset(grown);
    }
    // Curl would add "Expect: 100-continue" to large bodies and wait a round trip for nothing.
    curl_slist* grown = curl_slist_append(list.get(), "Expect:");
    if (!grown) throw CurlError(CURLE_OUT_OF_MEMORY, "header list", url);
    list.release();
    list.reset(grown);

    auto check = [&](CURLcode rc) {
        if (rc == CURLE_OK) return;
        std::string detail = m_handle->errorBuffer;
        // A token that failed inside the handshake says why; curl only saw a failed signature.
        if (const std::string token = crypto::takeTokenFailure(); !token.empty()) detail = token + "; " + detail;
        // A limit failure replaces the whole detail, token text included. CURLE_FILESIZE_EXCEEDED
        // comes from an announced length, and overflow comes from writeBody counting the bytes
        // that arrived.
        if (sink.overflow || rc == CURLE_FILESIZE_EXCEEDED)
            detail = "answer larger than " + std::to_string(m_options.maxResponseBytes) + " bytes";
        else if (sink.writeErrno != 0)
            detail = std::string("cannot write the answer: ") + std::strerror(sink.writeErrno);
        throw CurlError(rc, detail, url);
    };
    crypto::takeTokenFailure(); // nothing left over from an earlier call
    check(curl_easy_setopt(c, CURLOPT_URL, url.c_str()));
    // HTTPGET and POST each undo the other on the reused handle, so the previous call's method
    // does not carry over.
    if (method == "GET") {
        check(curl_easy_setopt(c, CURLOPT_HTTPGET, 1L));
    } else {
        check(curl_easy_setopt(c, CURLOPT_POST, 1L));
        check(curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data()));
        check(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
    }
    // Any method other than GET or POST keeps the POST setup with its name replaced, so "PUT" or
    // "DELETE" sends the body. nullptr clears a name left by an earlier call.
    check(curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST,
                           method == "GET" || method == "POST" ? nullptr : method.c_str()));
    check(curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get()));
    check(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeBody));
    check(curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink));
    // A length announced above the limit fails before the body is read.
    check(
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_options.maxResponseBytes)));

    const CURLcode rc = curl_easy_perform(c);
    // The list dies at the end of this call: do not leave curl pointing at it.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    // These are cleared before check can throw, so the handle never keeps the address of this
    // call's Sink or method string.
    curl_easy_setopt(c, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
    check(rc);

    // status stays 0 when no HTTP answer was read; elapsed is set only when curl reports the total
    // time, in microseconds.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    char* type = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) response.contentType = type;
    curl_off_t micros = 0;
    if (curl_easy_getinfo(c, CURLINFO_TOTAL_TIME_T, &micros) == CURLE_OK)
        response.elapsed = std::chrono::microseconds(micros);
}

} // namespace kestrova::http
