// What the test panel shows without calling anything: the answer tree (signature left out except for
// the state whose answers the panel shows whole) and the settings summary, which never holds a secret.
#include <gtest/gtest.h>

#include "engine/PainelTestesMotor.h"

using namespace kestrova;

// The same response is read for four state codes, and only "mg" and "MG" keep the Signature and
// SignedInfo nodes, so the state is compared without case and an empty one is treated like any
// other state. Nodes come in document order: attributes follow their element as "@" entries, and
// children sit one nivel deeper.
TEST(PainelTestesMotor, ArvoreXmlSemAssinaturaExcetoMg) {
    const std::string xml =
        "<retConsSitNFe versao=\"4.00\"><cStat>100</cStat><protNFe><infProt Id=\"ID1\"><nProt>1</nProt></infProt>"
        "<Signature><SignedInfo/></Signature></protNFe></retConsSitNFe>";
    struct Caso {
        std::string uf;
        bool comAssinatura;
    } casos[] = {{"SP", false}, {"mg", true}, {"MG", true}, {"", false}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.uf);
        const auto nos = ArvoreXml(xml, c.uf);
        // This guards the fixed indexes read below, so a short tree stops the case instead of
        // reading past the end.
        ASSERT_GE(nos.size(), 6u);
        EXPECT_EQ(nos[0].nome, "retConsSitNFe");
        EXPECT_EQ(nos[0].nivel, 0);
        EXPECT_EQ(nos[1].nome, "@versao");
        EXPECT_EQ(nos[1].valor, "4.00");
        EXPECT_EQ(nos[2].nome, "cStat");
        EXPECT_EQ(nos[2].valor, "100");
        EXPECT_EQ(nos[2].nivel, 1);
        bool assinatura = false;
        for (const auto& n : nos)
            assinatura = assinatura || n.nome == "Signature" || n.nome == "SignedInfo";
        EXPECT_EQ(assinatura, c.comAssinatura);
    }
    // Empty input gives no nodes, while unbalanced XML gives one node naming it unreadable rather
    // than a partial tree.
    EXPECT_TRUE(ArvoreXml("", "SP").empty());
    const auto ruim = ArvoreXml("<a><b></a>", "SP");
    ASSERT_EQ(ruim.size(), 1u);
    EXPECT_EQ(ruim[0].nome, "XML ilegível");
}

TEST(PainelTestesMotor, ResumoSemSegredos) {
    // One marker in all four secret fields lets a single search per value catch a leak of any of
    // them.
    const std::string segredo = "s3gr3d0-que-nao-aparece";
    ConfiguracaoMotor c;
    c.Senha = segredo;
    c.CSC = segredo;
    c.ProxyPass = segredo;
    c.EmailPass = segredo;
    c.Emitente.CNPJ = "11222333000181";
    c.EmailHost = "smtp.exemplo";
    const auto grupos = ResumoConfiguracao(c);
    int definidas = 0;
    bool cnpj = false;
    for (const auto& g : grupos)
        for (const auto& [nome, valor] : g.campos) {
            EXPECT_EQ(valor.find(segredo), std::string::npos) << g.nome << " / " << nome;
            definidas += valor == "(definida)";
            cnpj = cnpj || (g.nome == "Emitente" && nome == "CNPJ" && valor == c.Emitente.CNPJ);
        }
    // Four "(definida)" values match the four secrets set above, while the CNPJ, which is not a
    // secret, shows as written under "Emitente".
    EXPECT_EQ(definidas, 4);
    EXPECT_TRUE(cnpj);
}
