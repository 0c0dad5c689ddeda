#pragma once
// Throw-away certificates for tests, the demo and the SEFAZ simulator: a test CA, company A1
// certificates whose subject carries "NAME:CNPJ" as ICP-Brasil does, and TLS server certificates.
// Keys are generated fresh each time; nothing here is, or may become, a real credential.
#include <chrono>
#include <string>
#include <vector>

namespace kestrova::crypto {

struct IssuedCertificate {
    std::string certificatePem;
    std::string privateKeyPem;
    std::string issuerPem; // the CA that signed it

    /// PKCS#12 with the key and the certificate (and the CA when includeChain), protected by
    /// password. legacyCipher uses RC2-40/3DES as old A1 files do (needs the legacy provider).
    std::string pfx(const std::string& password, bool includeChain = false, bool legacyCipher = false) const;
};

struct CertificateValidity {
    std::chrono::hours notBeforeOffset{-24}; // relative to now
    std::chrono::hours lifetime{24 * 365};
};

class TestCertificateAuthority {
public:
    explicit TestCertificateAuthority(const std::string& commonName = "Kestrova Test CA", int keyBits = 2048);

    const std::string& certificatePem() const { return m_certificatePem; }

    /// Company certificate: CN "holderName:cnpj", the CNPJ also in otherName 2.16.76.1.3.3, usable
    /// for signing and TLS client authentication.
    IssuedCertificate issueCompany(const std::string& holderName, const std::string& cnpj,
                                   CertificateValidity validity = {}, int keyBits = 2048) const;
    /// TLS server certificate for the names and IP addresses given.
    IssuedCertificate issueServer(const std::vector<std::string>& dnsNames = {"localhost"},
                                  const std::vector<std::string>& ipAddresses = {"127.0.0.1"},
                                  CertificateValidity validity = {}) const;

private:
    std::string m_certificatePem;
    std::string m_privateKeyPem;
};

} // namespace kestrova::crypto
