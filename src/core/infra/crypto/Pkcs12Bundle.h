#pragma once
// An A1 certificate: private key, leaf certificate and chain read from a PFX (PKCS#12) held in
// memory, and the facts the system needs about it. The password is only handed to OpenSSL; it is
// never kept, logged or put into an error text.
#include <chrono>
#include <filesystem>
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

/// True when signature (raw bytes) is the RSA-SHA1 signature of data by the key of the certificate
/// (PEM or DER); false for any other signature. Throws CryptoError for an unreadable certificate.
bool verifySha1(std::string_view certificatePemOrDer, std::string_view data, std::string_view signature);

class Pkcs12Bundle {
public:
    /// Throws CryptoError; a wrong password gives "senha do certificado incorreta ou arquivo danificado".
    static Pkcs12Bundle load(std::string_view pfx, std::string_view password);
    static Pkcs12Bundle loadFile(const std::filesystem::path& file, std::string_view password);

    const CertificateInfo& info() const { return m_info; }
    const std::string& pfx() const { return m_pfx; }
    std::string certificateDer() const;
    std::string certificatePem() const;
    /// The CA certificates that came with the leaf, PEM, possibly empty.
    std::string chainPem() const;
    /// Unencrypted PEM of the private key (PKCS#8). A secret: hand it to a TLS library, never log it.
    std::string privateKeyPem() const;
    /// RSA signature with SHA-1 (raw bytes) over data.
    std::string signSha1(std::string_view data) const;
    /// RSA signature with SHA-256 (raw bytes) over data.
    std::string signSha256(std::string_view data) const;

    evp_pkey_st* key() const { return m_key.get(); }
    x509_st* certificate() const { return m_certificate.get(); }

private:
    Pkcs12Bundle() = default;
    std::string m_pfx;
    std::shared_ptr<evp_pkey_st> m_key;
    std::shared_ptr<x509_st> m_certificate;
    std::vector<std::shared_ptr<x509_st>> m_chain;
    CertificateInfo m_info;
};

} // namespace kestrova::crypto
