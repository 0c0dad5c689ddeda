#pragma once
// A signing credential: a private key, its certificate and the chain that came with it, and the facts
// the system needs about the certificate. The key is either in memory (an A1 file, Pkcs12Bundle) or
// on a PKCS#11 token or smart card (A3), where the private operations run and the key never leaves it;
// signers and TLS take both the same way, through the OpenSSL key.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct evp_pkey_st;
struct x509_st;

namespace kestrova::crypto {

struct CertificateInfo {
    std::string subject; // one line, RFC 2253
    std::string issuer;
    std::string commonName;
    std::string holderName;   // CN before ":" (ICP-Brasil "NAME:CNPJ"), else the CN
    std::string cnpj;         // from the CN suffix or the ICP-Brasil otherName 2.16.76.1.3.3; empty if none
    std::string serialNumber; // upper-case hexadecimal, no separators
    std::chrono::system_clock::time_point notBefore;
    std::chrono::system_clock::time_point notAfter;
};

/// Facts of a certificate given as PEM or DER. Throws CryptoError.
CertificateInfo readCertificateInfo(std::string_view pemOrDer);
/// Facts of a parsed certificate. Throws CryptoError.
CertificateInfo certificateInfo(x509_st* certificate);

/// True when signature (raw bytes) is the RSA-SHA1 signature of data by the key of the certificate
/// (PEM or DER); false for any other signature. Throws CryptoError for an unreadable certificate.
bool verifySha1(std::string_view certificatePemOrDer, std::string_view data, std::string_view signature);

class Credential {
public:
    enum class Kind { File, Token };

    /// A key and its certificate; `keeper` holds whatever the key needs alive (a token's session) and
    /// `available` tells whether the key can still sign (the token is still there and logged in).
    Credential(Kind kind, std::shared_ptr<evp_pkey_st> key, std::shared_ptr<x509_st> certificate,
               std::vector<std::shared_ptr<x509_st>> chain, std::shared_ptr<const void> keeper = {},
               std::function<bool()> available = {});

    Kind kind() const { return m_kind; }
    /// False once a token key can no longer sign (removed, logged out); a file's key always can.
    bool available() const { return !m_available || m_available(); }
    const CertificateInfo& info() const { return m_info; }
    std::string certificateDer() const;
    std::string certificatePem() const;
    /// The CA certificates that came with the leaf, PEM, possibly empty.
    std::string chainPem() const;
    /// RSA signature with SHA-1 (raw bytes) over data. Throws CryptoError; for a token key the text says
    /// what the token answered (removed, logged out).
    std::string signSha1(std::string_view data) const;
    /// RSA signature with SHA-256 (raw bytes) over data.
    std::string signSha256(std::string_view data) const;

    evp_pkey_st* key() const { return m_key.get(); }
    x509_st* certificate() const { return m_certificate.get(); }
    const std::vector<std::shared_ptr<x509_st>>& chain() const { return m_chain; }

protected:
    Credential() = default;

    Kind m_kind = Kind::File;
    std::shared_ptr<evp_pkey_st> m_key;
    std::shared_ptr<x509_st> m_certificate;
    std::vector<std::shared_ptr<x509_st>> m_chain;
    std::shared_ptr<const void> m_keeper;
    std::function<bool()> m_available;
    CertificateInfo m_info;
};

/// What the last failed private-key operation on a token said, on this thread, and forgets it; empty
/// when none failed since the last call. OpenSSL calls the token from inside its own functions, which
/// report a bare failure: the signer and the TLS client put this text into their errors.
std::string takeTokenFailure();

} // namespace kestrova::crypto
