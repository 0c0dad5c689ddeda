// Realistic request texts staged by the request parser and built by the fiscal engine's builder from
// those rows: the signed XML must be valid against the official schema. This is where the request
// format and the builder meet, so a key staged under the wrong column shows up here.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>

#include "engine/MotorTeste.h"
#include "data/TdtmGerencia.h"
#include "data/TdtmNFE_grd.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "exchange/GravaNota.h"
#include "exchange/TextoNota.h"
#include "infra/crypto/Pkcs12Bundle.h"
#include "infra/crypto/TestCertificates.h"
#include "nfe/AssinadorNFe.h"
#include "nfe/ChaveAcesso.h"
#include "nfe/NotaFiscal.h"
#include "nfe/ValidadorNFe.h"
#include "platform/Tempos.h"

using namespace kestrova;
namespace fs = std::filesystem;

namespace {

// The same CNPJ keys the engine configuration, the test certificate and every staged note, and
// every generation call looks notes up by it.
const std::string kCnpj = "11222333000181";

// Reads a request file whole and in binary, so its line endings stay as written; a file that fails
// to open gives an empty string, not an error.
std::string pedido(const std::string& nome) {
    std::ifstream in(fs::path(KESTROVA_TEST_DATA) / "requests" / nome, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Shorthand for expected values, so each comparison is against a parsed decimal and not a
// floating-point literal.
nfe::Decimal d(const char* texto) {
    return nfe::Decimal::parse(texto);
}

// Reads the reform sample afresh on each call, so every case below edits its own copy.
std::string amostra() {
    std::ifstream in(fs::path(KESTROVA_SOURCE_DIR) / "docs" / "exemplos" / "nfe_reforma_tributada.txt",
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The sample with `texto` put in before its line `antesDe`.
std::string com(const std::string& antesDe, const std::string& texto) {
    std::string r = amostra();
    // Looking for the text plus a newline makes the match end at a line end; only the first match
    // counts, and the insert goes at its start, so `texto` must end in its own newline to stay a
    // separate line.
    const auto p = r.find(antesDe + "\n");
    // A line the sample lacks throws, so a case cannot silently run on the unedited sample.
    if (p == std::string::npos) throw std::logic_error("linha ausente da amostra: " + antesDe);
    r.insert(p, texto);
    return r;
}

// Replaces only the first `de` that ends a line; only `de.size()` characters are replaced, so the
// newline stays, e.g. "vdifuf=0.00\n" becomes "vdifuf=0.01\n".
std::string troca(std::string texto, const std::string& de, const std::string& para) {
    const auto p = texto.find(de + "\n");
    if (p == std::string::npos) throw std::logic_error("linha ausente da amostra: " + de);
    return texto.replace(p, de.size(), para);
}

// Fixed clock for the engine, so times in the generated note do not depend on when the test runs.
std::chrono::system_clock::time_point agoraFixo() {
    return std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + std::chrono::hours(13);
}

class DbPedidoGerado : public test::MotorTeste {
protected:
    void SetUp() override {
        MotorTeste::SetUp();
        // If the base setup skipped or failed fatally, the engine is left unconfigured.
        if (IsSkipped() || HasFatalFailure()) return;
        m_motor->Agora = &agoraFixo;
        // Configures the engine for kCnpj, with the NFE folder and its month subfolder under the
        // test installation's home.
        m_motor->LerConfiguracao(kCnpj, "", m_inst->home() / "NFE", m_inst->home() / "NFE" / "mes");
    }
};

TEST_F(DbPedidoGerado, RealisticRequestsBuildSchemaValidNotes) {
    // A fresh test authority issues a company certificate for kCnpj; the PFX is loaded back with
    // the password it was written with and feeds the signer.
    crypto::TestCertificateAuthority ca{"Kestrova Test CA"};
    const auto empresa = ca.issueCompany("PADARIA E CONFEITARIA KESTROVA LTDA", kCnpj);
    const auto certificado = crypto::Pkcs12Bundle::load(empresa.pfx("teste"), "teste");
    const nfe::AssinadorNFe assinador{certificado};
    // The validator checks against the schema set in this directory.
    nfe::ValidadorNFe validador{fs::path(KESTROVA_SCHEMAS_DIR) / "PL_009p_NT2024_003_v1.03"};

    // What each note carries is the request's golden case (DbPedidosGolden); here the staged rows must
    // build a note the schema accepts.
    struct Caso {
        const char* arquivo;
        long long numero;
        int serie;
    } casos[] = {
        {"nfe_venda_icms00.txt", 123, 1},      {"nfe_simples_csosn_ipi.txt", 124, 1},
        {"nfe_importacao_med_ref.txt", 77, 2}, {"nfe_st_interestadual_difal.txt", 300, 1},
        {"nfe_devolucao_refnf.txt", 400, 1},
    };
    // Every case goes the whole way: parse the text, stage the rows, build, sign and validate.
    for (const auto& c : casos) {
        // Adds the request file's name to any failure in this pass.
        SCOPED_TRACE(c.arquivo);
        OpcoesTextoNota o;
        o.contadorGrupos = 3600;
        // Number, series and model are set here to the same values used for the staging row and
        // for the generation call below.
        o.numero = c.numero;
        o.serie = c.serie;
        o.modelo = 55;
        // The raw request is turned into UTF-8 before parsing.
        const NotaLida lida = LerTextoNota(TextoPedidoUtf8(pedido(c.arquivo)), o);
        // Creates the note's staging header; the returned id links the parsed rows written next to
        // that header.
        const long long id = CriaNotaStaging(*m_nfe, kCnpj, c.numero, c.serie, 55);
        GravaNotaStaging(*m_nfe, id, lida);

        std::string resultado;
        // The builder finds the staged note by CNPJ, model as text, number and series, and reports
        // through `resultado`.
        m_motor->GerarNFe_ZVK(kCnpj, "55", static_cast<int>(c.numero), c.serie, false, resultado);
        // ASSERT ends the whole test here, so later files are not built after a failed build.
        ASSERT_EQ(resultado, "OK");
        // The signed text, as it would be sent, is what gets validated.
        const std::string assinado = assinador.assinarNFe(m_motor->XmlGerado());
        const auto v = validador.validarNFe(assinado);
        // On failure, prints the validator's message and the unsigned XML for diagnosis.
        EXPECT_TRUE(v.valido) << v.mensagem() << "\n" << m_motor->XmlGerado();
    }
}

// The reform's groups (IBS, CBS, IS) from the request text to the note the builder fills: a group appears
// exactly when the request gave it, with the values it gave.
TEST_F(DbPedidoGerado, StagedGroupsAreTheNotesGroups) {
    // A well-formed access key for the referenced-document case; its lambda captures it by value
    // to compare.
    const std::string chave = nfe::ChaveAcesso::montar(35, 2026, 2, kCnpj, 55, 1, 77, 1, 12345678);
    using Nota = nfe::TNFe;
    // Each case carries a trace name, a full request text and a checker run on the note the
    // builder fills.
    struct Caso {
        const char* nome;
        std::string texto;
        std::function<void(const Nota&)> confere;
    } casos[] = {
        {"amostra", amostra(),
         [](const Nota& n) {
             const auto& ib = n.Det.at(0).Imposto.IBSCBS;
             // An ASSERT inside a checker returns only from the lambda, so later cases still run.
             ASSERT_TRUE(ib);
             EXPECT_EQ(ib->CST, "000");
             EXPECT_EQ(ib->cClassTrib, "000001");
             EXPECT_FALSE(ib->indDoacao);
             ASSERT_TRUE(ib->gIBSCBS);
             EXPECT_EQ(ib->gIBSCBS->vBC, d("90.94"));
             EXPECT_EQ(ib->gIBSCBS->gIBSUF.p, d("0.1"));
             EXPECT_EQ(ib->gIBSCBS->gIBSUF.v, d("0.09"));
             // The sample gives no deferral, tax given back or reduction, so none of those groups
             // may appear.
             EXPECT_FALSE(ib->gIBSCBS->gIBSUF.gDif);
             EXPECT_FALSE(ib->gIBSCBS->gIBSUF.gDevTrib);
             EXPECT_FALSE(ib->gIBSCBS->gIBSUF.gRed);
             EXPECT_EQ(ib->gIBSCBS->gIBSMun.p, d("0"));
             EXPECT_EQ(ib->gIBSCBS->vIBS, d("0.09"));
             EXPECT_EQ(ib->gIBSCBS->gCBS.p, d("0.9"));
             EXPECT_EQ(ib->gIBSCBS->gCBS.v, d("0.82"));
             // Absent groups are grouped into one check; any one present fails it.
             EXPECT_FALSE(ib->gIBSCBS->gALCZFMCBS || ib->gIBSCBS->gTribRegular || ib->gIBSCBS->gTribCompraGov);
             EXPECT_FALSE(ib->gIBSCBSMono || ib->gTransfCred || ib->gAjusteCompet || ib->gEstornoCred ||
                          ib->gCredPresOper || ib->gCredPresIBSZFM);
             EXPECT_FALSE(n.Det.at(0).Imposto.IS);
             EXPECT_EQ(n.Det.at(0).vItem, d("125.00"));
             EXPECT_FALSE(n.Det.at(0).DFeReferenciado);
             ASSERT_TRUE(n.Total.IBSCBSTot);
             EXPECT_EQ(n.Total.IBSCBSTot->vBCIBSCBS, d("90.94"));
             ASSERT_TRUE(n.Total.IBSCBSTot->gIBS && n.Total.IBSCBSTot->gCBS);
             EXPECT_EQ(n.Total.IBSCBSTot->gIBS->vIBSUF, d("0.09"));
             EXPECT_EQ(n.Total.IBSCBSTot->gCBS->vCBS, d("0.82"));
             EXPECT_FALSE(n.Total.IBSCBSTot->gMono || n.Total.IBSCBSTot->gEstornoCred);
             EXPECT_FALSE(n.Total.ISTot);
             // With a single item, the note's total equals that item's vItem.
             EXPECT_EQ(n.Total.vNFTot, d("125.00"));
             EXPECT_EQ(n.Ide.finNFe, 1);
             EXPECT_EQ(n.Ide.cMunFGIBS, 0);
             EXPECT_FALSE(n.Ide.gCompraGov);
         }},
        // The totals follow the items: the deferral and the tax given back are summed into them.
        {"diferimento, redução e devolução",
         troca(troca(com("[gibsmun]", "[gibsuf]\npdif=10\nvdif=0.01\n[gcbs]\npredaliq=60\n"
                                      "paliqefet=0.36\nvdevtrib=0.05\n"),
                     "vdifuf=0.00", "vdifuf=0.01"),
               "vdevtribcbs=0.00", "vdevtribcbs=0.05"),
         [](const Nota& n) {
             const auto& g = n.Det.at(0).Imposto.IBSCBS->gIBSCBS;
             // The deferral lines were inserted before "[gibsmun]", so they land in the state
             // group and the municipal group below stays empty.
             ASSERT_TRUE(g->gIBSUF.gDif);
             EXPECT_EQ(g->gIBSUF.gDif->pDif, d("10"));
             EXPECT_EQ(g->gIBSUF.gDif->vDif, d("0.01"));
             EXPECT_FALSE(g->gIBSMun.gDif);
             ASSERT_TRUE(g->gCBS.gRed);
             EXPECT_EQ(g->gCBS.gRed->pAliqEfet, d("0.36"));
             ASSERT_TRUE(g->gCBS.gDevTrib);
             // The request gave only the value given back, so its percentage stays unset.
             EXPECT_FALSE(g->gCBS.gDevTrib->pDevTrib);
             EXPECT_EQ(g->gCBS.gDevTrib->vDevTrib, d("0.05"));
         }},
        {"IS, estorno e crédito presumido",
         troca(com("[det]", "[is]\ncstis=000\ncclasstribis=000001\nvbcis=100.00\npis=1\nvis=1.00\n[gestornocred]\n"
                            "vibsestcred=0.01\n[gcredpresoper]\nvbccredpres=90.94\nccredpres=01\n[gibscredpres]\n"
                            "pcredpres=1\nvcredpres=0.91\n"),
               "vcredpresibs=0.00", "vcredpresibs=0.91"),
         [](const Nota& n) {
             const auto& imp = n.Det.at(0).Imposto;
             ASSERT_TRUE(imp.IS);
             // The request gave the IS rate and values, so the group carries values.
             EXPECT_TRUE(imp.IS->comValores);
             EXPECT_EQ(imp.IS->vIS, d("1.00"));
             EXPECT_FALSE(imp.IS->adRemIS);
             ASSERT_TRUE(imp.IBSCBS->gEstornoCred);
             EXPECT_EQ(imp.IBSCBS->gEstornoCred->vIBSEstCred, d("0.01"));
             // Only the IBS reversal was given; the CBS side reads as zero and not as absent.
             EXPECT_EQ(imp.IBSCBS->gEstornoCred->vCBSEstCred, d("0"));
             ASSERT_TRUE(imp.IBSCBS->gCredPresOper);
             EXPECT_EQ(imp.IBSCBS->gCredPresOper->cCredPres, "01");
             ASSERT_TRUE(imp.IBSCBS->gCredPresOper->gIBSCredPres);
             EXPECT_EQ(imp.IBSCBS->gCredPresOper->gIBSCredPres->vCredPres, d("0.91"));
             // Only the IBS presumed credit was given, so the CBS part and the suspended value
             // stay unset.
             EXPECT_FALSE(imp.IBSCBS->gCredPresOper->gIBSCredPres->vCredPresCondSus);
             EXPECT_FALSE(imp.IBSCBS->gCredPresOper->gCBSCredPres);
         }},
        // An ISTot stands only with an item that has IS (SEFAZ refuses it otherwise).
        {"documento referenciado e ISTot",
         com("[det]", "[is]\ncstis=000\ncclasstribis=000001\nvbcis=100.00\npis=1\nvis=1.00\n[dfereferenciado]\n"
                      "chaveacesso=" + chave + "\nnitem=2\n") +
             "[istot]\nvis=1.00\n",
         [chave](const Nota& n) {
             // The reference was placed before the item's "[det]" line, so it belongs to the first
             // item.
             ASSERT_TRUE(n.Det.at(0).DFeReferenciado);
             EXPECT_EQ(n.Det.at(0).DFeReferenciado->chaveAcesso, chave);
             EXPECT_EQ(n.Det.at(0).DFeReferenciado->nItem, 2);
             // The "[istot]" lines were appended at the end of the text.
             ASSERT_TRUE(n.Total.ISTot);
             EXPECT_EQ(n.Total.ISTot->vIS, d("1.00"));
         }},
        {"nota de débito de compra governamental",
         com("[emit]", "[ide]\nfinnfe=6\ntpnfdebito=01\ncmunfgibs=3550308\n[gcompragov]\ntpentegov=2\n"
                       "predutor=10.5\ntpopergov=1\n"),
         [](const Nota& n) {
             // These fields were inserted before "[emit]", so they are read as part of the
             // identification section.
             EXPECT_EQ(n.Ide.finNFe, 6);
             EXPECT_EQ(n.Ide.tpNFDebito, "01");
             EXPECT_EQ(n.Ide.cMunFGIBS, 3550308);
             ASSERT_TRUE(n.Ide.gCompraGov);
             EXPECT_EQ(n.Ide.gCompraGov->tpEnteGov, 2);
             EXPECT_EQ(n.Ide.gCompraGov->pRedutor, d("10.5"));
             EXPECT_EQ(n.Ide.gCompraGov->tpOperGov, 1);
         }},
        {"item sem IBS/CBS", com("[icmstot]", "[prod]\ncprod=2\nxprod=OUTRO\n[icms40]\ncst=40\n"),
         [](const Nota& n) {
             // The inserted product sits before "[icmstot]", so it becomes a second item with ICMS
             // 40 and no reform group.
             ASSERT_EQ(n.Det.size(), 2u);
             EXPECT_TRUE(n.Det.at(0).Imposto.IBSCBS);
             EXPECT_FALSE(n.Det.at(1).Imposto.IBSCBS);
             // vNFTot sums every item's vItem: the item without the group gets one too.
             EXPECT_TRUE(n.Det.at(1).vItem);
         }},
    };
    // Incremented before use, so the cases are staged as notes 701 upward with no two sharing a
    // number.
    int numero = 700;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        OpcoesTextoNota o;
        // Same option as the first test; number, series and model are left to the staging row.
        o.contadorGrupos = 3600;
        const NotaLida lida = LerTextoNota(TextoPedidoUtf8(c.texto), o);
        ++numero;
        const long long id = CriaNotaStaging(*m_nfe, kCnpj, numero, 1, 55);
        GravaNotaStaging(*m_nfe, id, lida);
        std::string resultado;
        m_motor->GerarNFe_ZVK(kCnpj, "55", numero, 1, false, resultado);
        ASSERT_EQ(resultado, "OK");
        // Checks that one note was built, so that front() is the note just generated.
        ASSERT_EQ(m_motor->NotasFiscais().size(), 1u);
        c.confere(m_motor->NotasFiscais().front());
    }
}

// A request staged again (the ERP corrected it) keeps nothing of the older one: its item's reform row
// is replaced, not added to.
TEST_F(DbPedidoGerado, RestagedRequestReplacesTheItemsReformRow) {
    // Default options here: only the staging row sets number, series and model.
    OpcoesTextoNota o;
    const long long id = CriaNotaStaging(*m_nfe, kCnpj, 131, 1, 55);
    // First staging, from the unedited sample.
    GravaNotaStaging(*m_nfe, id, LerTextoNota(amostra(), o));
    std::string texto = amostra();
    // The item's CBS and the total's, which must follow it.
    for (auto p = texto.find("vcbs=0.82\n"); p != std::string::npos; p = texto.find("vcbs=0.82\n", p))
        texto.replace(p, 10, "vcbs=0.83\n");
    // Staged again under the same id, as a corrected request would be.
    GravaNotaStaging(*m_nfe, id, LerTextoNota(texto, o));
    std::string resultado;
    m_motor->GerarNFe_ZVK(kCnpj, "55", 131, 1, false, resultado);
    ASSERT_EQ(resultado, "OK");
    const auto& nota = m_motor->NotasFiscais().at(0);
    ASSERT_EQ(nota.Det.size(), 1u);
    // The built note carries the new CBS value.
    EXPECT_EQ(nota.Det[0].Imposto.IBSCBS->gIBSCBS->gCBS.v, d("0.83"));
    // A single reform row for the note shows that the second staging replaced the first row rather
    // than adding another.
    EXPECT_EQ(conta("NOTAS_ITEM_IBSCBS", data::Condicao::Igual("ID_NOTA", id)), 1);
}

} // namespace
