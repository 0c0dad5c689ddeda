// A company's key on a PKCS#11 token (SoftHSM2 made by the test): the token's listing, notes and events
// signed on it, mutual TLS with the SEFAZ simulator whose handshake the token signs (TLS 1.2 with
// PKCS#1 v1.5, TLS 1.3 with PSS), and what happens when the token goes away in the middle of the work.
#include <gtest/gtest.h>

#include "TokenSoftHsm.h"
#include "infra/crypto/Digest.h"
#include "infra/crypto/Pkcs11.h"
#include "infra/log/Log.h"
#include "nfe/AssinadorNFe.h"
#include "nfe/GeradorXml.h"
#include "nfe/ws/ServicosSefaz.h"
#include "sefaz/AmbienteSefaz.h"

using namespace kestrova;
using namespace kestrova::teste;

namespace {

/// A schema-valid note of the emitter, not signed.
std::string xmlNota(int nNF) {
    auto& cert = Certificados::get();
    nfe::TNFe n = nota(cert.emitente.cnpj, cert.destinatario.cnpj, nNF);
    return nfe::GeradorXml().gerar(n);
}

// Fixture giving each test a fresh SoftHSM2 token that holds only the emitter's certificate, with
// the PKCS#11 module loaded. SetUp never logs in, so the listing test sees the token as an
// unauthenticated caller would.
class TokenPkcs11 : public ::testing::Test {
protected:
    void SetUp() override {
        const auto m = TokenSoftHsm::modulo();
        // Without the module path the test is skipped, not failed.
        if (!m) GTEST_SKIP() << "SoftHSM2 não instalado";
        modulo = *m;
        token = std::make_unique<TokenSoftHsm>();
        // The certificate is imported before the module is loaded, so the listing below already
        // shows it. The two size checks need exactly one token and one certificate.
        token->importa(cert.emitente.emitido);
        p11 = crypto::Pkcs11::load(modulo);
        const auto tokens = p11->tokens();
        ASSERT_EQ(tokens.size(), 1u);
        slot = tokens[0];
        const auto certificados = p11->certificates(slot);
        ASSERT_EQ(certificados.size(), 1u);
        certificado = certificados[0];
    }

    // Logs in with the PIN the test token reports. Each call performs a new login on the same slot
    // and certificate.
    crypto::Credential entra() { return p11->login(slot, certificado, token->pin()); }

    Certificados& cert = Certificados::get();
    std::string modulo;
    std::unique_ptr<TokenSoftHsm> token;
    std::shared_ptr<crypto::Pkcs11> p11;
    crypto::TokenSlot slot;
    crypto::TokenCertificate certificado;
};

TEST_F(TokenPkcs11, ListsTheTokenAndItsCertificateWithoutLoggingIn) {
    EXPECT_EQ(slot.label, "KESTROVA A3");
    EXPECT_FALSE(slot.serial.empty());
    EXPECT_TRUE(slot.loginRequired);
    // A fresh token must not start with its PIN locked, or every login below would fail.
    EXPECT_FALSE(slot.pin.locked);
    EXPECT_EQ(certificado.info.cnpj, cert.emitente.cnpj);
    EXPECT_EQ(certificado.info.serialNumber, cert.emitente.certificado.info().serialNumber);
    EXPECT_EQ(certificado.der, cert.emitente.certificado.certificateDer());
}

TEST_F(TokenPkcs11, TheTokenSignsWhatTheFileKeySignsAndTheKeyStaysOnIt) {
    const crypto::Credential chave = entra();
    EXPECT_EQ(chave.kind(), crypto::Credential::Kind::Token);
    EXPECT_TRUE(chave.available());
    EXPECT_EQ(chave.info().serialNumber, certificado.info.serialNumber);
    EXPECT_EQ(chave.certificatePem(), cert.emitente.certificado.certificatePem());
    // PKCS#1 v1.5 is deterministic: the token's signature is the file key's, byte for byte.
    for (const std::string& dados : std::vector<std::string>{"", "texto do QR-Code", std::string(10000, 'x')}) {
        // Signatures are compared for empty, short and 10000-byte data, so data size plays no part
        // in the match.
        EXPECT_EQ(chave.signSha1(dados), cert.emitente.certificado.signSha1(dados));
        EXPECT_EQ(chave.signSha256(dados), cert.emitente.certificado.signSha256(dados));
        // Verification uses the certificate read back from the token, not the file certificate.
        EXPECT_TRUE(crypto::verifySha1(chave.certificatePem(), dados, chave.signSha1(dados)));
    }
    const nfe::AssinadorNFe assinador(chave);
    const std::string doToken = assinador.assinarNFe(xmlNota(1));
    EXPECT_TRUE(assinaturaValida(doToken, "NFe"));
    // An empty string from errosDeSchema means the signed note passed the schema.
    EXPECT_EQ(errosDeSchema("nfe_v4.00.xsd", doToken), "");
}

TEST_F(TokenPkcs11, MutualTlsSignedByTheTokenIn12And13AndANoteAuthorized) {
    Simulador sim;
    log::Log log;
    const crypto::Credential chave = entra();
    const nfe::AssinadorNFe assinador(chave);
    // A new ServicosSefaz is built for each minimum version, so each one performs its own
    // handshake signed by the token. 107 is the SEFAZ status code for a running service.
    for (const auto versao : {http::TlsMinimum::Tls12, http::TlsMinimum::Tls13}) {
        SCOPED_TRACE(versao == http::TlsMinimum::Tls12 ? "TLS 1.2" : "TLS 1.3");
        auto c = configuracao(cert.emitente);
        c.transporte.identity = nfe::ws::identidadeTls(chave);
        c.transporte.minimumTls = versao;
        nfe::ws::ServicosSefaz s(tabelaPara(sim), c, log);
        EXPECT_EQ(s.StatusServico().cStat, 107);
    }
    // The authorization runs with the configuration's default minimum TLS version.
    auto c = configuracao(cert.emitente);
    c.transporte.identity = nfe::ws::identidadeTls(chave);
    nfe::ws::ServicosSefaz s(tabelaPara(sim), c, log);
    const std::string nota =
        assinador.assinarNFe(xmlNota(77));
    EXPECT_TRUE(assinaturaValida(nota, "NFe"));
    // One note in lot "1"; 100 is the SEFAZ code for authorized use. xMotivo is printed on
    // failure.
    const auto r = s.Autorizar({nota}, "1");
    EXPECT_EQ(r.cStat, 100) << r.xMotivo;
}

TEST_F(TokenPkcs11, ATokenTakenOutSaysSoAndNothingIsSent) {
    Simulador sim;
    log::Log log;
    const crypto::Credential chave = entra();
    const nfe::AssinadorNFe assinador(chave);
    auto c = configuracao(cert.emitente);
    c.transporte.identity = nfe::ws::identidadeTls(chave);
    nfe::ws::ServicosSefaz s(tabelaPara(sim), c, log);
    // A first call must succeed before the removal, so a later failure points to the removed
    // token.
    ASSERT_EQ(s.StatusServico().cStat, 107);

    // The credential obtained before removal must report unavailable, and signing must throw the
    // removal message instead of returning a signature.
    token->remove();
    EXPECT_FALSE(chave.available());
    try {
        assinador.assinarNFe(xmlNota(78));
        ADD_FAILURE() << "assinou sem o token";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("foi removido ou deixou de responder"), std::string::npos) << e.what();
    }
    // A new connection needs the token for its handshake.
    nfe::ws::ServicosSefaz outra(tabelaPara(sim), c, log);
    // A connection created after removal fails in its handshake with the same message.
    const auto erro = erroDe([&] { outra.StatusServico(); });
    EXPECT_NE(std::string(erro.what()).find("foi removido ou deixou de responder"), std::string::npos) << erro.what();
}

} // namespace
