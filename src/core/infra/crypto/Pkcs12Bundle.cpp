/*
 * Reads a PKCS#12 blob with OpenSSL into a bundle that holds the raw bytes, a certificate summary,
 * the private key, the leaf certificate and any chain certificates. loadFile only reads a file's
 * bytes and hands them to load. privateKeyPem later writes the stored key back out as text.
 */
#include "infra/crypto/Pkcs12Bundle.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "infra/CLibraries.h"
#include "infra/crypto/CryptoError.h"
#include "infra/crypto/OpenSslHandles.h"
#include "infra/crypto/SecretString.h"

namespace kestrova::crypto {

Pkcs12Bundle Pkcs12Bundle::load(std::string_view pfx, std::string_view password) {
    ensureCLibraries();
    // The memory BIO reads pfx in place, so pfx must stay valid until parsing ends.
    BioPtr bio(BIO_new_mem_buf(pfx.data(), static_cast<int>(pfx.size())));
    Pkcs12Ptr p12(d2i_PKCS12_bio(bio.get(), nullptr));
    if (!p12) throwOpenSsl("arquivo do certificado (PFX) ilegível");
    const SecretString pass(password); // NUL-terminated for OpenSSL, wiped when done
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    if (!PKCS12_parse(p12.get(), pass.c_str(), &key, &cert, &ca)) {
        const std::string details = drainOpenSslErrors();
        throw CryptoError("senha do certificado incorreta ou arquivo danificado" +
                          (details.empty() ? std::string() : " (" + details + ")"));
    }
    // The owners are taken before the key and certificate are checked, so whichever objects
    // parsing produced are freed when the next line throws.
    EvpPkeyPtr keyOwner(key);
    X509Ptr certOwner(cert);
    X509StackPtr caOwner(ca);
    if (!key || !cert) throw CryptoError("o PFX não traz a chave privada e o certificado");
    Pkcs12Bundle b;
    b.m_pfx.assign(pfx);
    b.m_info = certificateInfo(cert);
    b.m_key.reset(keyOwner.release(), EVP_PKEY_free);
    b.m_certificate.reset(certOwner.release(), X509_free);
    // Shifting from the front moves each chain certificate into m_chain in stack order, which
    // leaves caOwner to free an empty stack.
    while (caOwner && sk_X509_num(caOwner.get()) > 0)
        b.m_chain.emplace_back(sk_X509_shift(caOwner.get()), X509_free);
    return b;
}

Pkcs12Bundle Pkcs12Bundle::loadFile(const std::filesystem::path& file, std::string_view password) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw CryptoError("não foi possível abrir o certificado " + file.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return load(ss.str(), password);
}

std::string Pkcs12Bundle::privateKeyPem() const {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // No cipher and no callback: the key is written unencrypted, and nothing asks for a pass
    // phrase.
    if (!PEM_write_bio_PrivateKey(bio.get(), m_key.get(), nullptr, nullptr, 0, nullptr, nullptr))
        throwOpenSsl("falha ao exportar a chave privada");
    return bioText(bio.get());
}

} // namespace kestrova::crypto
