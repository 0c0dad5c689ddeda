// RSA-SHA1 verification with a certificate's public key: what the authorizer does with the signature of
// an offline NFC-e QR code.
#include <string>

#include <gtest/gtest.h>

#include "infra/crypto/CryptoError.h"
#include "infra/crypto/Pkcs12Bundle.h"
#include "infra/crypto/TestCertificates.h"

using namespace kestrova::crypto;

TEST(VerifySha1, AcceptsOnlyTheSignatureOfTheDataByTheCertificatesKey) {
    // Both companies come from the same test CA, so B's certificate is valid yet holds a different
    // key.
    TestCertificateAuthority ca("VerifySha1 CA", 1024);
    const IssuedCertificate a = ca.issueCompany("EMPRESA A", "11222333000181");
    const IssuedCertificate b = ca.issueCompany("EMPRESA B", "11444777000161");
    const Pkcs12Bundle chaveA = Pkcs12Bundle::load(a.pfx("x"), "x");
    const std::string texto = "35240512345678000195650010000010019123456784|3|2|10|15.00||";
    const std::string assinatura = chaveA.signSha1(texto);
    std::string alterada = assinatura;
    // Flips the lowest bit of byte 10: same length, one bit changed.
    alterada[10] = static_cast<char>(alterada[10] ^ 1);

    struct Caso {
        const char* nome;
        std::string certificado;
        std::string dados;
        std::string assinatura;
        bool valida;
    };
    const Caso casos[] = {
        {"own key, PEM", a.certificatePem, texto, assinatura, true},
        {"own key, DER", chaveA.certificateDer(), texto, assinatura, true},
        {"other data", a.certificatePem, texto + "1", assinatura, false},
        {"altered signature", a.certificatePem, texto, alterada, false},
        {"another company's key", b.certificatePem, texto, assinatura, false},
        {"empty signature", a.certificatePem, texto, "", false},
    };
    // verifySha1 takes the certificate as PEM or DER and answers false, without throwing, for
    // wrong data, key or signature, the empty signature included.
    for (const Caso& c : casos)
        EXPECT_EQ(verifySha1(c.certificado, c.dados, c.assinatura), c.valida) << c.nome;
    // Throws only when the certificate text cannot be read.
    EXPECT_THROW(verifySha1("not a certificate", texto, assinatura), CryptoError);
}
