/*
 * Turns OpenSSL certificates into CertificateInfo, checks SHA-1 signatures against a certificate's
 * public key, and implements Credential. The constructor rejects a missing key or certificate and
 * extracts the info once. The export methods serialise the held certificates. Signing goes through
 * EVP DigestSign on the held key. When a token failure was recorded on this thread, signing errors
 * report that text instead of OpenSSL's error queue.
 */
#include "infra/crypto/Credential.h"

#include <cstring>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "infra/crypto/CryptoError.h"
#include "infra/crypto/OpenSslHandles.h"

namespace kestrova::crypto {

namespace {


// One line in RFC 2253 form. Clearing ESC_MSB leaves bytes with the high bit unescaped, so UTF-8
// names print as text rather than as escapes.
std::string nameText(X509_NAME* name) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    return bioText(bio.get());
}

// ASN1_TIME_to_tm yields UTC fields, and timegm reads them as UTC, not local time.
std::chrono::system_clock::time_point timeOf(const ASN1_TIME* t) {
    struct tm tm {};
    if (!ASN1_TIME_to_tm(t, &tm)) throwOpenSsl("data do certificado ilegível");
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// Only the shape is checked, with no check digits: "12345678000195" passes, while the punctuated
// "12.345.678/0001-95" fails on length.
bool cnpjLike(const std::string& s) {
    if (s.size() != 14) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

// ICP-Brasil puts the company's CNPJ in subjectAltName otherName 2.16.76.1.3.3.
std::string cnpjFromAltName(X509* cert) {
    std::string found;
    // X509_get_ext_d2i returns a new stack that belongs to this function and is freed below. The
    // loop stops at the first CNPJ-like value.
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    if (!names) return found;
    for (int i = 0; i < sk_GENERAL_NAME_num(names) && found.empty(); ++i) {
        GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
        if (gn->type != GEN_OTHERNAME) continue;
        char oid[64];
        // no_name=1 gives the dotted numeric form, so the comparison is against dotted text.
        OBJ_obj2txt(oid, sizeof oid, gn->d.otherName->type_id, 1);
        if (std::strcmp(oid, "2.16.76.1.3.3") != 0) continue;
        ASN1_TYPE* v = gn->d.otherName->value;
        const ASN1_STRING* s = nullptr;
        // Only string-typed values are read; any other ASN.1 type is skipped.
        if (v->type == V_ASN1_OCTET_STRING || v->type == V_ASN1_UTF8STRING ||
            v->type == V_ASN1_PRINTABLESTRING || v->type == V_ASN1_IA5STRING)
            s = v->value.asn1_string;
        if (s) {
            std::string t(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                          static_cast<std::size_t>(ASN1_STRING_length(s)));
            if (cnpjLike(t)) found = t;
        }
    }
    GENERAL_NAMES_free(names);
    return found;
}

} // namespace

CertificateInfo certificateInfo(X509* cert) {
    CertificateInfo info;
    info.subject = nameText(X509_get_subject_name(cert));
    info.issuer = nameText(X509_get_issuer_name(cert));
    char cn[512] = {};
    // X509_NAME_get_text_by_NID returns -1 when there is no CN, so commonName then stays empty.
    if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn) > 0)
        info.commonName = cn;
    info.holderName = info.commonName;
    // Splits at the last colon: "EMPRESA X:12345678000195" gives holderName "EMPRESA X". When the
    // suffix is not CNPJ-like, holderName stays the full CN and the CNPJ comes from
    // subjectAltName.
    const auto colon = info.commonName.rfind(':');
    if (colon != std::string::npos && cnpjLike(info.commonName.substr(colon + 1))) {
        info.cnpj = info.commonName.substr(colon + 1);
        info.holderName = info.commonName.substr(0, colon);
    } else {
        info.cnpj = cnpjFromAltName(cert);
    }
    // BN_bn2hex writes upper-case hexadecimal; the converted BIGNUM and the text are freed here.
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    char* hexSerial = BN_bn2hex(bn);
    info.serialNumber = hexSerial ? hexSerial : "";
    OPENSSL_free(hexSerial);
    BN_free(bn);
    info.notBefore = timeOf(X509_get0_notBefore(cert));
    info.notAfter = timeOf(X509_get0_notAfter(cert));
    return info;
}

namespace {

std::string pemOf(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!PEM_write_bio_X509(bio.get(), cert)) throwOpenSsl("falha ao exportar o certificado");
    return bioText(bio.get());
}

// Any "-----BEGIN" in the input selects PEM, and only the first certificate is read; otherwise the
// bytes are parsed as DER.
X509Ptr readCertificate(std::string_view pemOrDer) {
    BioPtr bio(BIO_new_mem_buf(pemOrDer.data(), static_cast<int>(pemOrDer.size())));
    X509Ptr cert(pemOrDer.find("-----BEGIN") != std::string_view::npos
                     ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)
                     : d2i_X509_bio(bio.get(), nullptr));
    if (!cert) throwOpenSsl("certificado ilegível");
    return cert;
}

} // namespace

CertificateInfo readCertificateInfo(std::string_view pemOrDer) {
    return certificateInfo(readCertificate(pemOrDer).get());
}

bool verifySha1(std::string_view certificatePemOrDer, std::string_view data, std::string_view signature) {
    const X509Ptr cert = readCertificate(certificatePemOrDer);
    // X509_get0_pubkey keeps ownership with the certificate.
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    if (!key) throwOpenSsl("certificado sem chave pública");
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha1(), nullptr, key) != 1)
        throwOpenSsl("falha ao conferir a assinatura");
    // 1 means a match. 0 (a mismatch) and negative values (malformed input) both end as false.
    const int rc =
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                         signature.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size());
    // A signature that does not match leaves its reason in OpenSSL's queue; it is an answer, not an error.
    ERR_clear_error();
    return rc == 1;
}

Credential::Credential(Kind kind, std::shared_ptr<evp_pkey_st> key, std::shared_ptr<x509_st> certificate,
                       std::vector<std::shared_ptr<x509_st>> chain, std::shared_ptr<const void> keeper,
                       std::function<bool()> available)
    : m_kind(kind), m_key(std::move(key)), m_certificate(std::move(certificate)), m_chain(std::move(chain)),
      m_keeper(std::move(keeper)), m_available(std::move(available)) {
    // m_info is filled once here, so every constructed Credential carries its certificate facts. A
    // throw from certificateInfo aborts construction.
    if (!m_key || !m_certificate) throw CryptoError("credencial sem chave privada ou sem certificado");
    m_info = certificateInfo(m_certificate.get());
}

std::string Credential::certificateDer() const {
    unsigned char* der = nullptr;
    // With a null output pointer, i2d_X509 allocates the buffer, which is freed after the copy.
    const int n = i2d_X509(m_certificate.get(), &der);
    if (n <= 0) throwOpenSsl("falha ao exportar o certificado");
    std::string r(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    return r;
}

std::string Credential::certificatePem() const {
    return pemOf(m_certificate.get());
}

std::string Credential::chainPem() const {
    std::string r;
    // The PEM blocks are concatenated in the chain's order; an empty chain gives an empty string.
    for (const auto& c : m_chain)
        r += pemOf(c.get());
    return r;
}

namespace {

// A token text, when present, wins. The OpenSSL queue is then drained so its entries do not attach
// to a later error.
[[noreturn]] void signingFailed() {
    const std::string token = takeTokenFailure();
    if (token.empty()) throwOpenSsl("falha ao assinar");
    drainOpenSslErrors();
    throw CryptoError("falha ao assinar: " + token);
}

std::string signWith(evp_pkey_st* key, const EVP_MD* md, std::string_view data) {
    // Discards a failure text left from an earlier operation, so that only this signature's
    // failure is reported.
    takeTokenFailure();
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    // The first DigestSign, with a null buffer, gives the maximum length. The second fills the
    // buffer, and resize trims it to the length actually written.
    std::size_t len = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()) != 1)
        signingFailed();
    std::string sig(len, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
        signingFailed();
    sig.resize(len);
    return sig;
}

} // namespace

// SHA-1 and SHA-256 differ only in the digest handed to signWith.
std::string Credential::signSha1(std::string_view data) const { return signWith(m_key.get(), EVP_sha1(), data); }

std::string Credential::signSha256(std::string_view data) const {
    return signWith(m_key.get(), EVP_sha256(), data);
}

} // namespace kestrova::crypto
