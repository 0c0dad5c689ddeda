// NFC-e (model 65) against the simulator over mutual TLS: synchronous authorization, and the QR-code
// checks of the authorizer (group present, the state's addresses, parameters, CSC hash, offline
// signature).
#include <gtest/gtest.h>

#include <functional>

#include "AmbienteSefaz.h"
#include "DatasRecentes.h"
#include "NotaModelo.h"
#include "infra/crypto/Digest.h"
#include "nfe/GeradorXml.h"
#include "nfe/QrCodeNFCe.h"

using namespace kestrova;
using namespace kestrova::teste;

namespace {

// Registered for the emitter under identifier 000001 when each simulator starts. V2 codes hashed
// with it are accepted.
const std::string kCsc = "CSC0TESTE0KESTROVA0123456789ABCD";

// Each test gets its own simulator and a table pointed at its port, so CSC registrations and
// counters do not carry over between tests.
class SefazNFCe : public ::testing::Test {
protected:
    Certificados& cert = Certificados::get();
    Simulador sim{{"--csc", cert.emitente.cnpj + "=000001:" + kCsc}};
    nfe::ws::TabelaWebServices tabela = tabelaPara(sim);
    log::Log log;

    // A new service per call with model 65; the NFC-e tests need it on top of the shared SP
    // homologation settings.
    std::unique_ptr<nfe::ws::ServicosSefaz> servicos() {
        auto c = configuracao(cert.emitente);
        c.modelo = 65;
        return std::make_unique<nfe::ws::ServicosSefaz>(tabela, c, log);
    }

    /// A consumer sale of the emitter, number nNF, signed, with no QR group yet.
    static nfe::TNFe venda(int nNF, int tpEmis, bool comConsumidor) {
        // The recipient is a CPF. When comConsumidor is false, Dest is reset to empty; the cases
        // pass tpEmis == 9, so only the offline sales carry a consumer.
        nfe::TNFe n = nota(Certificados::get().emitente.cnpj, "123.456.789-09", nNF);
        paraNFCe(n, tpEmis);
        if (!comConsumidor) n.Dest = nfe::TDest();
        return n;
    }
};

// Base64 of the company's RSA-SHA1 signature of the text, the form the v3 offline QR code carries
// after its last '|'.
std::string assinaCom(const Empresa& e, std::string_view texto) {
    return crypto::base64(e.certificado.signSha1(texto));
}

// Only the first occurrence is replaced. A missing pattern is recorded as a failure, so a tweak
// that found nothing does not pass by sending an unchanged note.
std::string trocar(std::string s, const std::string& de, const std::string& para) {
    const auto p = s.find(de);
    EXPECT_NE(p, std::string::npos) << de << " em " << s;
    if (p != std::string::npos) s.replace(p, de.size(), para);
    return s;
}

} // namespace

// Each case builds a new sale, adds the QR group unless semGrupo is set, applies its ajuste, sends
// it synchronously and compares cStat. Notes accepted with 100 are checked further.
TEST_F(SefazNFCe, QrCodeChecksOfTheAuthorizer) {
    struct Caso {
        const char* nome;
        int tpEmis;
        nfe::VersaoQrCode versao;
        std::string idCsc;
        std::string csc;
        /// Changes the group before it is placed; nullptr leaves it as built.
        std::function<void(nfe::InfNFeSupl&, const std::string& chave)> ajuste;
        bool semGrupo;
        int cStat;
    };
    // A company signed by the same test CA but with another certificate, so only the signer's
    // identity differs.
    const Empresa& outra = cert.destinatario;
    const Caso casos[] = {
        {"v3 on line", 1, nfe::VersaoQrCode::V3, "", "", nullptr, false, 100},
        {"v2 on line", 1, nfe::VersaoQrCode::V2, "1", kCsc, nullptr, false, 100},
        {"v2 on line, identifier with zeros", 1, nfe::VersaoQrCode::V2, "000001", kCsc, nullptr, false, 100},
        {"v2 off line, sent later", 9, nfe::VersaoQrCode::V2, "1", kCsc, nullptr, false, 100},
        {"v3 off line, sent later", 9, nfe::VersaoQrCode::V3, "", "", nullptr, false, 100},
        {"no infNFeSupl", 1, nfe::VersaoQrCode::V3, "", "", nullptr, true, 394},
        {"another QR address", 1, nfe::VersaoQrCode::V3, "", "",
         [](nfe::InfNFeSupl& g, const std::string&) {
             g.qrCode = trocar(g.qrCode, "www.homologacao.nfce", "www.outra.nfce");
         },
         false, 395},
        {"another urlChave", 1, nfe::VersaoQrCode::V3, "", "",
         [](nfe::InfNFeSupl& g, const std::string&) {
             g.urlChave = "https://www.outra.gov.br/nfce/consulta";
         },
         false, 878},
        {"key of another note", 1, nfe::VersaoQrCode::V3, "", "",
         [](nfe::InfNFeSupl& g, const std::string& chave) {
             // The nine characters starting at offset 25 of the key are swapped for "000009999",
             // so the QR code names a key that differs from the note's.
             g.qrCode = trocar(g.qrCode, chave.substr(25, 9), "000009999");
         },
         false, 397},
        {"v2 hash with another CSC", 1, nfe::VersaoQrCode::V2, "1", "OUTRO0CSC0QUALQUER0000000000000",
         nullptr, false, 464},
        {"v2 CSC identifier not registered", 1, nfe::VersaoQrCode::V2, "2", kCsc, nullptr, false, 462},
        {"v2 off line, digVal of another note", 9, nfe::VersaoQrCode::V2, "1", kCsc,
         [](nfe::InfNFeSupl& g, const std::string&) {
             const auto q = nfe::LerQrCode(g.qrCode);
             // The pipe delimiters are kept so the code still parses, but the digest no longer
             // matches the note.
             g.qrCode = trocar(g.qrCode, "|" + q->digVal + "|", "|" + std::string(56, 'A') + "|");
         },
         false, 397},
        {"v3 off line, signed by another company", 9, nfe::VersaoQrCode::V3, "", "",
         [&outra](nfe::InfNFeSupl& g, const std::string&) {
             const auto q = nfe::LerQrCode(g.qrCode);
             // The signed text is kept and only the signature is replaced by another company's, so
             // the text is intact but the signer is wrong.
             g.qrCode = q->urlBase + "?p=" + q->textoAssinado + "|" + assinaCom(outra, q->textoAssinado);
         },
         false, 464},
        {"v3 off line, signature not base64", 9, nfe::VersaoQrCode::V3, "", "",
         [](nfe::InfNFeSupl& g, const std::string&) {
             const auto q = nfe::LerQrCode(g.qrCode);
             g.qrCode = q->urlBase + "?p=" + q->textoAssinado + "|QUJD";
         },
         false, 464},
        {"v3 off line, another total", 9, nfe::VersaoQrCode::V3, "", "",
         [](nfe::InfNFeSupl& g, const std::string&) {
             const auto q = nfe::LerQrCode(g.qrCode);
             // The total is changed to 1.00 and re-signed by the emitter itself, so the signature
             // verifies but the content disagrees with the note.
             const std::string texto = trocar(q->textoAssinado, "|" + q->vNF + "|", "|1.00|");
             g.qrCode = q->urlBase + "?p=" + texto + "|" + assinaCom(Certificados::get().emitente, texto);
         },
         false, 397},
        // The signature belongs to contingency only: on a note issued on line the schema's own patterns
        // already refuse it.
        {"v3 on line carrying a signature", 1, nfe::VersaoQrCode::V3, "", "",
         [](nfe::InfNFeSupl& g, const std::string&) { g.qrCode += "|10|10.00|||QUJD"; }, false, 225},
    };
    // Incremented before each case, so the cases use 6501 and up, each with its own number and
    // key.
    int nNF = 6500;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        nfe::TNFe n = venda(++nNF, c.tpEmis, c.tpEmis == 9);
        // The key is filled into n itself because notaAssinada takes its own copy; the tweaks need
        // n.chave.
        nfe::GeradorXml::calcularChave(n); // the signed copy is generated apart
        const std::string assinada = notaAssinada(cert.emitente, n);
        std::string completa = assinada;
        if (!c.semGrupo) {
            nfe::ParametrosQrCode p;
            p.versao = c.versao;
            p.idCsc = c.idCsc;
            p.csc = c.csc;
            // The builder gets this callback, so signed QR codes come from the emitter's
            // certificate.
            p.assinaRsaSha1 = [&](std::string_view t) { return assinaCom(cert.emitente, t); };
            nfe::InfNFeSupl g = nfe::MontaInfNFeSupl(assinada, p);
            if (c.ajuste) c.ajuste(g, n.chave);
            completa = nfe::InsereInfNFeSupl(assinada, g);
        }
        // A lot of one note; every case expects a synchronous answer.
        const auto r = servicos()->Autorizar({completa}, "1");
        EXPECT_TRUE(r.sincrono);
        EXPECT_EQ(r.cStat, c.cStat) << r.xMotivo;
        // An accepted note must come back as a schema-valid nfeProc whose NFe signature still
        // verifies with infNFeSupl inserted, and the group must be present.
        if (c.cStat == 100) {
            ASSERT_EQ(r.notas.size(), 1u);
            ASSERT_FALSE(r.notas[0].nfeProc.empty()) << r.notas[0].erroProtocolo;
            EXPECT_EQ(errosDeSchema("procNFe_v4.00.xsd", r.notas[0].nfeProc), "");
            EXPECT_TRUE(assinaturaValida(r.notas[0].nfeProc, "NFe"));
            EXPECT_NE(r.notas[0].nfeProc.find("<infNFeSupl>"), std::string::npos);
        }
    }
}

// A v2 code under identifier 7 is refused with 462 until the CSC is registered through the control
// interface, then accepted. The listing shows the identifier but never a token.
TEST_F(SefazNFCe, CscLearnedThroughTheControlInterfaceAndNeverShown) {
    const std::string novo = "NOVO0CSC0DA0EMPRESA0000000000001";
    nfe::TNFe n = venda(6601, 1, false);
    const std::string assinada = notaAssinada(cert.emitente, n);
    nfe::ParametrosQrCode p;
    p.versao = nfe::VersaoQrCode::V2;
    p.idCsc = "7";
    p.csc = novo;
    const std::string completa = nfe::InsereInfNFeSupl(assinada, nfe::MontaInfNFeSupl(assinada, p));

    EXPECT_EQ(servicos()->Autorizar({completa}, "1").cStat, 462);
    sim.csc(cert.emitente.cnpj + "=000007:" + novo);
    const std::string lista = sim.cscs();
    // Registered as "000007" but listed as "7".
    EXPECT_NE(lista.find(cert.emitente.cnpj + " 7"), std::string::npos) << lista;
    EXPECT_EQ(lista.find(novo), std::string::npos);
    EXPECT_EQ(lista.find(kCsc), std::string::npos);
    const auto r = servicos()->Autorizar({completa}, "2");
    EXPECT_EQ(r.cStat, 100) << r.xMotivo;

    // A malformed registration is refused, and its answer does not echo the token.
    try {
        // A non-numeric identifier makes controle throw with the simulator's body, and that text
        // must not contain the token.
        sim.csc(cert.emitente.cnpj + "=ABC:" + novo);
        ADD_FAILURE() << "registro aceito";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).find(novo), std::string::npos) << e.what();
    }
}
