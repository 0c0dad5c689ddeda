#pragma once
// An A1 certificate: private key, leaf certificate and chain read from a PFX (PKCS#12) held in
// memory. The password is only handed to OpenSSL; it is never kept, logged or put into an error text.
#include <filesystem>
#include <string>
#include <string_view>

#include "infra/crypto/Credential.h"

namespace kestrova::crypto {

class Pkcs12Bundle : public Credential {
public:
    /// Throws CryptoError; a wrong password gives "senha do certificado incorreta ou arquivo danificado".
    static Pkcs12Bundle load(std::string_view pfx, std::string_view password);
    static Pkcs12Bundle loadFile(const std::filesystem::path& file, std::string_view password);

    const std::string& pfx() const { return m_pfx; }
    /// Unencrypted PEM of the private key (PKCS#8). A secret: hand it to a TLS library, never log it.
    std::string privateKeyPem() const;
private:
    Pkcs12Bundle() = default;
    std::string m_pfx;
};

} // namespace kestrova::crypto
