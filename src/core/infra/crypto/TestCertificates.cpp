/*
 * Builds throw-away RSA keys and X.509 certificates with OpenSSL and passes them around only as
 * PEM text. TestCertificateAuthority creates a self-signed CA once and keeps its certificate and
 * key as PEM. Each issue call parses them back, makes a new key and certificate, adds extensions
 * against the CA, signs with the CA key and returns leaf, key and CA PEM together.
 * IssuedCertificate::pfx makes the reverse trip, parsing the PEM again to pack key, certificate
 * and optionally the CA into a password-protected PKCS#12 blob.
 */
#include "infra/crypto/TestCertificates.h"

#include <atomic>

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "infra/crypto/CryptoError.h"
#include "infra/crypto/OpenSslHandles.h"

namespace kestrova::crypto {

namespace {


EvpPkeyPtr newKey(int bits) {
    // bits comes from the callers: 2048 unless a company certificate asks for another size.
    EvpPkeyPtr key(EVP_RSA_gen(static_cast<unsigned>(bits)));
    if (!key) throwOpenSsl("falha ao gerar chave RSA");
    return key;
}

std::string keyPem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // The key is written unencrypted, because it travels in IssuedCertificate and in the CA as
    // plain PEM.
    if (!PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr))
        throwOpenSsl("falha ao exportar chave");
    return bioText(bio.get());
}

std::string certPem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!PEM_write_bio_X509(bio.get(), cert)) throwOpenSsl("falha ao exportar certificado");
    return bioText(bio.get());
}

EvpPkeyPtr readKey(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key) throwOpenSsl("chave ilegível");
    return key;
}

X509Ptr readCert(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) throwOpenSsl("certificado ilegível");
    return cert;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // With the issuer set, "keyid" copies the issuer's subject key identifier, and "hash" uses the
    // subject's public key. X509_set_pubkey must therefore already have run, as newCertificate
    // ensures.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    if (!ext || !X509_add_ext(cert, ext.get(), -1)) throwOpenSsl("extensão inválida: " + value);
}

X509Ptr newCertificate(EVP_PKEY* key, const std::vector<std::pair<std::string, std::string>>& subject,
                       CertificateValidity validity) {
    X509Ptr cert(X509_new());
    // Version value 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7F; // positive
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Offsets are seconds from now. By default notBefore is now - 24 h and notAfter is now - 24 h
    // + 8760 h, which is now + 8736 h.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()),
                    std::chrono::duration_cast<std::chrono::seconds>(validity.notBeforeOffset).count());
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), std::chrono::duration_cast<std::chrono::seconds>(
                                                        validity.notBeforeOffset + validity.lifetime)
                                                        .count());
    X509_NAME* name = X509_get_subject_name(cert.get());
    for (const auto& [field, value] : subject)
        X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
    X509_set_pubkey(cert.get(), key);
    return cert;
}

void signWith(X509* cert, X509* issuer, EVP_PKEY* issuerKey) {
    // The issuer name is part of the signed data, so it is set before X509_sign; any later change
    // would void the signature.
    X509_set_issuer_name(cert, X509_get_subject_name(issuer));
    if (!X509_sign(cert, issuerKey, EVP_sha256())) throwOpenSsl("falha ao assinar certificado");
}

} // namespace

std::string IssuedCertificate::pfx(const std::string& password, bool includeChain, bool legacyCipher) const {
    EvpPkeyPtr key = readKey(privateKeyPem);
    X509Ptr cert = readCert(certificatePem);
    X509StackPtr chain(sk_X509_new_null());
    // The stack owns the pushed certificate from then on. Without includeChain the stack stays
    // empty.
    if (includeChain) sk_X509_push(chain.get(), readCert(issuerPem).release());
    const int keyNid = legacyCipher ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : NID_aes_256_cbc;
    const int certNid = legacyCipher ? NID_pbe_WithSHA1And40BitRC2_CBC : NID_aes_256_cbc;
    Pkcs12Ptr p12(PKCS12_create(password.c_str(), "kestrova-teste", key.get(), cert.get(), chain.get(),
                                keyNid, certNid, 0, 0, 0));
    if (!p12) throwOpenSsl("falha ao montar o PFX");
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!i2d_PKCS12_bio(bio.get(), p12.get())) throwOpenSsl("falha ao gravar o PFX");
    // The string carries DER bytes, not text, in the form Pkcs12Bundle::load parses.
    return bioText(bio.get());
}

TestCertificateAuthority::TestCertificateAuthority(const std::string& commonName, int keyBits) {
    EvpPkeyPtr key = newKey(keyBits);
    // The CA runs from now - 48 h to now + 87552 h, so it outlives any leaf issued with the
    // default validity.
    CertificateValidity validity{std::chrono::hours(-48), std::chrono::hours(24 * 3650)};
    X509Ptr cert =
        newCertificate(key.get(), {{"C", "BR"}, {"O", "Kestrova Testes"}, {"CN", commonName}}, validity);
    // Issuer equals subject, which makes the CA self-signed; its extensions below use itself as
    // issuer.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
    if (!X509_sign(cert.get(), key.get(), EVP_sha256())) throwOpenSsl("falha ao assinar a CA de teste");
    m_certificatePem = certPem(cert.get());
    m_privateKeyPem = keyPem(key.get());
}

IssuedCertificate TestCertificateAuthority::issueCompany(const std::string& holderName,
                                                         const std::string& cnpj,
                                                         CertificateValidity validity, int keyBits) const {
    // Key and certificate are parsed from PEM on every call, because the CA object holds only
    // text; that is what lets issuing stay const.
    EvpPkeyPtr caKey = readKey(m_privateKeyPem);
    X509Ptr ca = readCert(m_certificatePem);
    EvpPkeyPtr key = newKey(keyBits);
    X509Ptr cert = newCertificate(
        key.get(),
        {{"C", "BR"}, {"O", "ICP-Brasil"}, {"OU", "Certificado PJ A1"}, {"CN", holderName + ":" + cnpj}},
        validity);
    addExtension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), ca.get(), NID_key_usage,
                 "critical,digitalSignature,nonRepudiation,keyEncipherment");
    addExtension(cert.get(), ca.get(), NID_ext_key_usage, "clientAuth,emailProtection");
    addExtension(cert.get(), ca.get(), NID_authority_key_identifier, "keyid");
    addExtension(cert.get(), ca.get(), NID_subject_alt_name, "otherName:2.16.76.1.3.3;OCTETSTRING:" + cnpj);
    signWith(cert.get(), ca.get(), caKey.get());
    // Returns leaf, key and the signing CA certificate, in IssuedCertificate's field order.
    return {certPem(cert.get()), keyPem(key.get()), m_certificatePem};
}

IssuedCertificate TestCertificateAuthority::issueServer(const std::vector<std::string>& dnsNames,
                                                        const std::vector<std::string>& ipAddresses,
                                                        CertificateValidity validity) const {
    EvpPkeyPtr caKey = readKey(m_privateKeyPem);
    X509Ptr ca = readCert(m_certificatePem);
    EvpPkeyPtr key = newKey(2048);
    const std::string cn =
        dnsNames.empty() ? (ipAddresses.empty() ? "localhost" : ipAddresses.front()) : dnsNames.front();
    X509Ptr cert = newCertificate(key.get(), {{"C", "BR"}, {"O", "Kestrova Testes"}, {"CN", cn}}, validity);
    std::string san;
    for (const auto& d : dnsNames)
        san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
    for (const auto& ip : ipAddresses)
        san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
    addExtension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), ca.get(), NID_authority_key_identifier, "keyid");
    // With both lists empty, no subjectAltName is added, and the CN "localhost" is the only name.
    if (!san.empty()) addExtension(cert.get(), ca.get(), NID_subject_alt_name, san);
    signWith(cert.get(), ca.get(), caKey.get());
    return {certPem(cert.get()), keyPem(key.get()), m_certificatePem};
}

} // namespace kestrova::crypto
