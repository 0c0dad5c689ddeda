// Notes with the consumption-tax reform groups (IBS, CBS, IS): written in the layout's order and number
// formats, completed with their totals, valid against the reform's schema package and signed.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AmbienteNFe.h"
#include "nfe/GeradorXml.h"
#include "nfe/NotaArmazenada.h"
#include "nfe/TotaisReforma.h"

using namespace kestrova;
using namespace kestrova::nfe;
using namespace kestrova::nfe::teste;

namespace {

// Builds a Decimal from its text, so each amount in the cases below is written exactly as the XML
// is expected to show it once formatted.
Decimal D(const char* t) {
    return Decimal::parse(t);
}

// Joins a schema package name to the directory named by the KESTROVA_SCHEMAS_DIR macro.
std::filesystem::path pacote(const char* nome) {
    return std::filesystem::path(KESTROVA_SCHEMAS_DIR) / nome;
}

// The function-local static is built on first call and then shared by every test here. It is given
// both today's package and the reform's, so one validator can check a note against either layout.
ValidadorNFe& validadorReforma() {
    static ValidadorNFe v(pacote(kPacoteSchemas), pacote(kPacoteSchemasReforma));
    return v;
}

// One rate and value pair: p is a percentage and v the amount. For example, ("0.1", "0.02") is
// 0.10 % of a 20.00 base, that is 0.02.
TTributoRTC tributo(const char* p, const char* v) {
    TTributoRTC t;
    t.p = D(p);
    t.v = D(v);
    return t;
}

// Full taxation of the 2026 test rates on a base of 20.00: IBS-UF 0.10 %, IBS-Mun 0 %, CBS 0.90 %.
TIBSCBS ibscbs(const char* cst, const char* cClassTrib) {
    TIBSCBS t;
    t.CST = cst;
    t.cClassTrib = cClassTrib;
    TGIBSCBS g;
    g.vBC = D("20");
    g.gIBSUF = tributo("0.1", "0.02");
    g.gIBSMun = tributo("0", "0");
    // vIBS is the state part plus the municipal part: 0.02 + 0.00.
    g.vIBS = D("0.02");
    g.gCBS = tributo("0.9", "0.18");
    t.gIBSCBS = g;
    return t;
}

// The 44-digit access key of the earlier note. Credit and debit notes refer to it in NFref, and
// the credit case also puts it in the item's DFeReferenciado, where the expected XML repeats it
// verbatim in chaveAcesso.
inline const std::string kChaveReferenciada = "35240512345678000195550010000010011123456780";

// A credit (5) or debit (6) note of the first item's IBS/CBS: it refers to the earlier note and carries
// none of the taxes of today (ICMS, PIS, COFINS), which these finalities forbid.
void creditoOuDebito(TNFe& n, int finNFe) {
    n.Ide.finNFe = finNFe;
    TNFref r;
    r.refNFe = kChaveReferenciada;
    n.Ide.NFref = {r};
    TDet& d = n.Det[0];
    // Value-initialising the three groups removes them from the item, so only IBSCBS remains under
    // imposto.
    d.Imposto.ICMS = {};
    d.Imposto.PIS = {};
    d.Imposto.COFINS = {};
    d.Imposto.IBSCBS = ibscbs("000", "000001");
    auto& tot = n.Total.ICMSTot;
    // The note totals of the removed taxes are cleared too, so they agree with an item that no
    // longer carries them.
    tot.vBC = tot.vICMS = tot.vPIS = tot.vCOFINS = {};
}

// An issue date in 2026 puts the note in the reform's first year. In that year ValorItemReforma
// still leaves IBS and CBS out of vItem, as the 2026 cases further down show.
TNFe nota2026(int itens = 1) {
    TNFe n = notaBase(itens);
    n.Ide.dhEmi = DataHora::parse("2026-03-10T10:00:00-03:00");
    return n;
}

// The note of the reform as it goes out: completed, written, signed.
std::string completaEAssina(TNFe& n) {
    // CompletaReforma fills the reform totals and returns one message per inconsistency.
    // GoogleTest streams the failure message only when the expectation fails, so front() is only
    // read on a non-empty list.
    const auto erros = CompletaReforma(n);
    EXPECT_TRUE(erros.empty()) << erros.front();
    // The completed note is written and then signed with the test environment's signer; the signed
    // text is what the callers validate and search.
    return Ambiente::get().assinador.assinarNFe(GeradorXml().gerar(n));
}

// Plain substring test, used to check that a tag is present or absent.
bool contem(const std::string& xml, const std::string& trecho) {
    return xml.find(trecho) != std::string::npos;
}

} // namespace

TEST(ReformaXml, EachKindOfNoteIsValidAgainstTheReformPackageAndSigned) {
    // Each case names itself, changes the first item of a fresh 2026 note, and lists XML snippets
    // that must appear in the signed output in that order, each one after the end of the previous.
    struct Caso {
        const char* nome;
        std::function<void(TNFe&)> prepara;
        std::vector<std::string> trechos; // in the order they must appear
    };
    const std::vector<Caso> casos = {
        {"tributada_000",
         [](TNFe& n) {
             TIBSCBS t = ibscbs("000", "000001");
             TCredPresOper c;
             c.vBCCredPres = D("20");
             c.cCredPres = "01";
             // The IBS presumed credit carries vCredPres and the CBS one vCredPresCondSus: 1 % of
             // 20.00 is 0.20 in each. The totals below therefore show IBS vCredPres 0.20 with
             // CondSus 0.00, and the reverse for CBS.
             c.gIBSCredPres = TCredPresRTC{D("1"), D("0.2"), std::nullopt};
             c.gCBSCredPres = TCredPresRTC{D("1"), std::nullopt, D("0.2")};
             t.gCredPresOper = c;
             n.Det[0].Imposto.IBSCBS = t;
         },
         {"</COFINS><IBSCBS><CST>000</CST><cClassTrib>000001</cClassTrib><gIBSCBS><vBC>20.00</vBC>"
                           "<gIBSUF><pIBSUF>0.10</pIBSUF><vIBSUF>0.02</vIBSUF></gIBSUF>",
          "<gCBS><pCBS>0.90</pCBS><vCBS>0.18</vCBS></gCBS></gIBSCBS>",
          "<gCredPresOper><vBCCredPres>20.00</vBCCredPres><cCredPres>01</cCredPres><gIBSCredPres>"
          "<pCredPres>1.00</pCredPres><vCredPres>0.20</vCredPres></gIBSCredPres><gCBSCredPres><pCredPres>1.00"
          "</pCredPres><vCredPresCondSus>0.20</vCredPresCondSus></gCBSCredPres></gCredPresOper></IBSCBS>",
          "</imposto><vItem>20.00</vItem></det>",
          "</ICMSTot><IBSCBSTot><vBCIBSCBS>20.00</vBCIBSCBS><gIBS><gIBSUF><vDif>0.00</vDif><vDevTrib>0.00"
          "</vDevTrib><vIBSUF>0.02</vIBSUF></gIBSUF>",
          "<vIBS>0.02</vIBS><vCredPres>0.20</vCredPres><vCredPresCondSus>0.00</vCredPresCondSus></gIBS>"
          "<gCBS><vDif>0.00</vDif><vDevTrib>0.00</vDevTrib><vCBS>0.18</vCBS><vCredPres>0.00</vCredPres>"
          "<vCredPresCondSus>0.20</vCredPresCondSus></gCBS></IBSCBSTot><vNFTot>20.00</vNFTot></total>"}},
        {"reducao_200",
         [](TNFe& n) {
             // Reduction by 60 %: the effective IBS-UF rate is 0.10 × 0.4 = 0.04, and 20.00 × 0.04
             // % = 0.008, entered as 0.01. The CBS rate is 0.90 × 0.4 = 0.36, and 20.00 × 0.36 % =
             // 0.072, entered as 0.07.
             TIBSCBS t = ibscbs("200", "200001");
             auto& g = *t.gIBSCBS;
             g.gIBSUF.gRed = TRedRTC{D("60"), D("0.04")};
             g.gIBSUF.v = D("0.01");
             g.gIBSMun.gRed = TRedRTC{D("60"), D("0")};
             g.gCBS.gRed = TRedRTC{D("60"), D("0.36")};
             g.gCBS.v = D("0.07");
             // With IBS-Mun still zero, vIBS equals the reduced IBS-UF value, 0.01.
             g.vIBS = D("0.01");
             n.Det[0].Imposto.IBSCBS = t;
         },
         {"<gIBSUF><pIBSUF>0.10</pIBSUF><gRed><pRedAliq>60.00</pRedAliq><pAliqEfet>0.04</pAliqEfet></gRed>"
          "<vIBSUF>0.01</vIBSUF></gIBSUF>",
          "<gCBS><pCBS>0.90</pCBS><gRed><pRedAliq>60.00</pRedAliq><pAliqEfet>0.36</pAliqEfet></gRed>"
          "<vCBS>0.07</vCBS></gCBS>",
          "<vIBS>0.01</vIBS><vCredPres>0.00</vCredPres>"}},
        {"diferimento_510",
         [](TNFe& n) {
             TIBSCBS t = ibscbs("510", "510001");
             auto& g = *t.gIBSCBS;
             // A full (100 %) deferral moves the whole tax, 0.02 and 0.18, into vDif and leaves
             // the group values at zero. The totals then carry those 0.02 and 0.18 as vDif.
             g.gIBSUF.gDif = TDifRTC{D("100"), D("0.02")};
             g.gIBSUF.v = D("0");
             g.gCBS.gDif = TDifRTC{D("100"), D("0.18")};
             g.gCBS.gDevTrib = TDevTribRTC{std::nullopt, D("0")};
             g.gCBS.v = D("0");
             g.vIBS = D("0");
             n.Det[0].Imposto.IBSCBS = t;
         },
         {"<gIBSUF><pIBSUF>0.10</pIBSUF><gDif><pDif>100.00</pDif><vDif>0.02</vDif></gDif><vIBSUF>0.00</vIBSUF>",
          "<gCBS><pCBS>0.90</pCBS><gDif><pDif>100.00</pDif><vDif>0.18</vDif></gDif><gDevTrib><vDevTrib>0.00"
          "</vDevTrib></gDevTrib><vCBS>0.00</vCBS></gCBS>",
          "<gIBS><gIBSUF><vDif>0.02</vDif>", "<gCBS><vDif>0.18</vDif>"}},
        {"monofasico_620",
         [](TNFe& n) {
             // A monophase item has no gIBSCBS, so the expected IBSCBSTot has a base of 0.00. The
             // totals come from the gMono group instead.
             TIBSCBS t;
             t.CST = "620";
             t.cClassTrib = "620001";
             TMonofasiaRTC m;
             // 100 units × 0.10 = 10.00 IBS and × 0.90 = 90.00 CBS. The quantity is written with
             // four decimals, the rest with two.
             m.gMonoPadrao = TMonofasiaRTC::Padrao{D("100"), D("0.1"), D("0.9"), D("10"), D("90")};
             m.gMonoDif = TMonofasiaRTC::Dif{D("10"), D("1"), D("10"), D("9")};
             // 10 % of 10.00 deferred leaves 9.00, and 10 % of 90.00 deferred leaves 81.00.
             m.vTotIBSMonoItem = D("9");
             m.vTotCBSMonoItem = D("81");
             t.gIBSCBSMono = m;
             n.Det[0].Imposto.IBSCBS = t;
         },
         {"<gIBSCBSMono><gMonoPadrao><qBCMono>100.0000</qBCMono><adRemIBS>0.10</adRemIBS><adRemCBS>0.90"
          "</adRemCBS><vIBSMono>10.00</vIBSMono><vCBSMono>90.00</vCBSMono></gMonoPadrao><gMonoDif><pDifIBS>"
          "10.00</pDifIBS><vIBSMonoDif>1.00</vIBSMonoDif><pDifCBS>10.00</pDifCBS><vCBSMonoDif>9.00</vCBSMonoDif>"
          "</gMonoDif><vTotIBSMonoItem>9.00</vTotIBSMonoItem><vTotCBSMonoItem>81.00</vTotCBSMonoItem>",
          "<IBSCBSTot><vBCIBSCBS>0.00</vBCIBSCBS><gMono><vIBSMono>10.00</vIBSMono><vCBSMono>90.00</vCBSMono>"
          "<vIBSMonoReten>0.00</vIBSMonoReten>"}},
        {"seletivo_IS",
         [](TNFe& n) {
             n.Det[0].Imposto.IBSCBS = ibscbs("000", "000001");
             TISRTC is;
             is.CSTIS = "000";
             is.cClassTribIS = "000001";
             is.comValores = true;
             // 20.00 × 1.5 % = 0.30. The IS group is expected between COFINS and IBSCBS, and its
             // ISTot before IBSCBSTot.
             is.vBCIS = D("20");
             is.pIS = D("1.5");
             is.uTrib = "UN";
             is.qTrib = D("2");
             is.vIS = D("0.3");
             n.Det[0].Imposto.IS = is;
         },
         {"</COFINS><IS><CSTIS>000</CSTIS><cClassTribIS>000001</cClassTribIS><vBCIS>20.00</vBCIS><pIS>1.50"
                           "</pIS><uTrib>UN</uTrib><qTrib>2.0000</qTrib><vIS>0.30</vIS></IS><IBSCBS>",
          "</ICMSTot><ISTot><vIS>0.30</vIS></ISTot><IBSCBSTot>"}},
        {"nota_credito",
         [](TNFe& n) {
             // A credit note: tpNF 0, plus tpNFCredito written right after finNFe. The expected
             // imposto holds vTotTrib and IBSCBS only, because creditoOuDebito removed ICMS, PIS
             // and COFINS.
             creditoOuDebito(n, 5);
             n.Ide.tpNF = 0;
             n.Ide.tpNFCredito = "01";
             TDet& d = n.Det[0];
             // The item's credit reversal must reappear summed in IBSCBSTot. With one item the
             // total equals it: 0.02 and 0.18.
             d.Imposto.IBSCBS->gEstornoCred = TEstornoCred{D("0.02"), D("0.18")};
             d.DFeReferenciado = TDFeReferenciado{kChaveReferenciada, 1};
         },
         {"<finNFe>5</finNFe><tpNFCredito>01</tpNFCredito>", "<imposto><vTotTrib>3.45</vTotTrib><IBSCBS>",
          "<gEstornoCred><vIBSEstCred>0.02</vIBSEstCred><vCBSEstCred>0.18</vCBSEstCred></gEstornoCred></IBSCBS>",
          "<vItem>20.00</vItem><DFeReferenciado><chaveAcesso>35240512345678000195550010000010011123456780"
          "</chaveAcesso><nItem>1</nItem></DFeReferenciado></det>",
          "<gEstornoCred><vIBSEstCred>0.02</vIBSEstCred><vCBSEstCred>0.18</vCBSEstCred></gEstornoCred>"
          "</IBSCBSTot>"}},
        {"nota_debito",
         [](TNFe& n) {
             // tpNFDebito is expected right after finNFe and before indFinal.
             creditoOuDebito(n, 6);
             n.Ide.tpNFDebito = "01";
         },
         {"<finNFe>6</finNFe><tpNFDebito>01</tpNFDebito><indFinal>"}},
        {"compra_governamental",
         [](TNFe& n) {
             // The IBS municipality is written right after cMunFG, and gCompraGov closes ide after
             // verProc.
             n.Ide.cMunFGIBS = 3550308;
             n.Ide.gCompraGov = TCompraGov{1, D("10"), 1, {}};
             TIBSCBS t = ibscbs("000", "000001");
             // The rates and values for a government purchase repeat the item's own, 0.10/0.02,
             // 0.00/0.00 and 0.90/0.18, and are written after gCBS inside gIBSCBS.
             t.gIBSCBS->gTribCompraGov = TTribCompraGov{D("0.1"), D("0.02"), D("0"), D("0"), D("0.9"), D("0.18")};
             n.Det[0].Imposto.IBSCBS = t;
         },
         {"<cMunFG>3550308</cMunFG><cMunFGIBS>3550308</cMunFGIBS>",
          "</verProc><gCompraGov><tpEnteGov>1</tpEnteGov><pRedutor>10.00</pRedutor><tpOperGov>1</tpOperGov>"
          "</gCompraGov></ide>",
          "</gCBS><gTribCompraGov><pAliqIBSUF>0.10</pAliqIBSUF><vTribIBSUF>0.02</vTribIBSUF><pAliqIBSMun>0.00"
          "</pAliqIBSMun><vTribIBSMun>0.00</vTribIBSMun><pAliqCBS>0.90</pAliqCBS><vTribCBS>0.18</vTribCBS>"
          "</gTribCompraGov></gIBSCBS>"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Each case starts from a fresh note, so no change carries over from one case to the next.
        TNFe n = nota2026();
        c.prepara(n);
        const std::string assinado = completaEAssina(n);
        const auto r = validadorReforma().validarNFe(assinado, Leiaute::PL_010);
        EXPECT_TRUE(r.valido) << r.mensagem();
        // The signature must also check against the test CA that issued the signer's certificate.
        EXPECT_TRUE(verificarAssinatura(assinado, Ambiente::get().ca.certificatePem()).valid);
        std::size_t pos = 0;
        for (const std::string& t : c.trechos) {
            // Searching from pos, the end of the previous match, enforces the order. ASSERT_NE
            // ends the whole test at the first missing snippet, so the remaining cases are not
            // run.
            const auto achado = assinado.find(t, pos);
            ASSERT_NE(achado, std::string::npos) << "fora de ordem ou ausente: " << t << "\n" << assinado;
            pos = achado + t.size();
        }
        // The package of today's layout does not know the reform groups.
        EXPECT_FALSE(validadorReforma().validarNFe(assinado, Leiaute::PL_009).valido);
    }
}

TEST(ReformaXml, NoteWithoutReformDataGetsNoReformTotalsAndIsValidInBothPackages) {
    // Two items with no IBSCBS or IS groups: completion must add none of the reform totals or item
    // values.
    TNFe n = nota2026(2);
    const std::string assinado = completaEAssina(n);
    EXPECT_FALSE(n.Total.IBSCBSTot);
    EXPECT_FALSE(n.Total.ISTot);
    EXPECT_FALSE(n.Total.vNFTot);
    EXPECT_FALSE(n.Det[0].vItem);
    for (const char* tag : {"<IBSCBS", "<IBSCBSTot", "<ISTot", "<vItem", "<vNFTot"})
        EXPECT_FALSE(contem(assinado, tag)) << tag;
    // With nothing of the reform in it, the note must pass both today's schema package and the
    // reform's.
    for (const Leiaute l : {Leiaute::PL_009, Leiaute::PL_010}) {
        const auto r = validadorReforma().validarNFe(assinado, l);
        EXPECT_TRUE(r.valido) << r.mensagem();
    }

    // A vItem the ERP gave stays, on its own: still no reform totals.
    TNFe comVItem = nota2026(2);
    // Only the second item gets a vItem; the first must stay without one, as checked two lines
    // down.
    comVItem.Det[1].vItem = D("20");
    const std::string xml = completaEAssina(comVItem);
    EXPECT_FALSE(comVItem.Total.IBSCBSTot);
    EXPECT_FALSE(comVItem.Total.vNFTot);
    EXPECT_FALSE(comVItem.Det[0].vItem);
    // The ERP's vItem closes the last det, right before total, and no vNFTot follows.
    EXPECT_TRUE(contem(xml, "<vItem>20.00</vItem></det><total>"));
    EXPECT_TRUE(validadorReforma().validarNFe(xml, Leiaute::PL_010).valido);
}

TEST(ReformaXml, ItemValueLeavesTheReformTaxesOutUntil2027) {
    // Each case sets the issue date, changes one base item and gives the expected vItem. In the
    // plain 2026 case the item is worth 20.00.
    struct Caso {
        const char* nome;
        const char* dhEmi;
        std::function<void(TDet&)> prepara;
        const char* vItem;
    };
    const std::vector<Caso> casos = {
        {"so_produto_2026", "2026-05-01T10:00:00-03:00", [](TDet&) {}, "20.00"},
        {"ibs_cbs_2026_fora", "2026-12-31T23:59:59-03:00",
         [](TDet& d) { d.Imposto.IBSCBS = ibscbs("000", "000001"); }, "20.00"},
        {"ibs_cbs_2027_dentro", "2027-01-01T00:00:00-03:00",
         [](TDet& d) { d.Imposto.IBSCBS = ibscbs("000", "000001"); }, "20.20"},
        {"despesas_e_st", "2026-05-01T10:00:00-03:00",
         [](TDet& d) {
             // 20 − 2 discount + 3 + 1 + 0.5 expenses + 1.10 ICMS-ST + 0.20 FCP-ST + 1 IPI + 4 II
             // + 0.3 returned IPI = 29.10.
             d.Prod.vDesc = D("2");
             d.Prod.vFrete = D("3");
             d.Prod.vSeg = D("1");
             d.Prod.vOutro = D("0.5");
             d.Imposto.ICMS.vICMSST = D("1.10");
             d.Imposto.ICMS.vFCPST = D("0.20");
             d.Imposto.IPI.vIPI = D("1");
             d.Imposto.II.vII = D("4");
             d.impostoDevol.vIPIDevol = D("0.3");
         },
         "29.10"},
        {"desoneracao_deduzida", "2026-05-01T10:00:00-03:00",
         [](TDet& d) {
             // Only when indDeduzDeson is 1 is the relief subtracted: 20.00 − 3.60 = 16.40. With 0
             // the value stays 20.00.
             d.Imposto.ICMS.vICMSDeson = D("3.60");
             d.Imposto.ICMS.indDeduzDeson = 1;
         },
         "16.40"},
        {"desoneracao_nao_deduzida", "2026-05-01T10:00:00-03:00",
         [](TDet& d) {
             d.Imposto.ICMS.vICMSDeson = D("3.60");
             d.Imposto.ICMS.indDeduzDeson = 0;
         },
         "20.00"},
        {"pis_cofins_st_somados", "2026-05-01T10:00:00-03:00",
         [](TDet& d) {
             // Only the ST amount flagged to be summed counts: 20.00 + 0.33 PIS-ST = 20.33, while
             // the COFINS-ST 1.52 with flag 0 is left out.
             d.Imposto.PISST.vPIS = D("0.33");
             d.Imposto.PISST.indSomaPISST = 1;
             d.Imposto.COFINSST.vCOFINS = D("1.52");
             d.Imposto.COFINSST.indSomaCOFINSST = 0;
         },
         "20.33"},
        {"monofasico_e_is_2027", "2027-02-01T10:00:00-03:00",
         [](TDet& d) {
             TIBSCBS t;
             t.CST = "620";
             t.cClassTrib = "620001";
             TMonofasiaRTC m;
             // In 2027 the monophase totals and IS are added: 20 + 1 + 2 + 0.5 = 23.50.
             m.vTotIBSMonoItem = D("1");
             m.vTotCBSMonoItem = D("2");
             t.gIBSCBSMono = m;
             d.Imposto.IBSCBS = t;
             TISRTC is;
             is.vIS = D("0.5");
             d.Imposto.IS = is;
         },
         "23.50"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TDet d = itemBase(1);
        c.prepara(d);
        // Only the date part of the issue date is passed, and the result is formatted with two
        // decimals.
        EXPECT_EQ(ValorItemReforma(d, DataHora::parse(c.dhEmi).data()).format(2, 2), c.vItem);
    }
}

TEST(ReformaXml, TotalsAddUpTheItemsAndWhatTheErpGaveWrongIsNamed) {
    // Two taxed items (0.02 IBS, 0.18 CBS each) unless the case says otherwise.
    struct Caso {
        const char* nome;
        std::function<void(TNFe&)> prepara;
        std::vector<std::string> erros;
        std::function<void(const TNFe&)> confere;
    };
    // Every item of the two-item note gets the 20.00-base group, 0.02 IBS and 0.18 CBS.
    const auto taxada = [](TNFe& n) {
        for (TDet& d : n.Det)
            d.Imposto.IBSCBS = ibscbs("000", "000001");
    };
    const std::vector<Caso> casos = {
        {"tudo_calculado", taxada, {},
         [](const TNFe& n) {
             const auto& t = *n.Total.IBSCBSTot;
             // The base is 20 + 20 = 40.00, IBS 0.02 × 2 = 0.04 and CBS 0.18 × 2 = 0.36. vNFTot is
             // the sum of the two vItem of 20.00, because 2026 leaves the taxes out.
             EXPECT_EQ(t.vBCIBSCBS.format(2, 2), "40.00");
             EXPECT_EQ(t.gIBS->vIBSUF.format(2, 2), "0.04");
             EXPECT_EQ(t.gIBS->vIBS.format(2, 2), "0.04");
             EXPECT_EQ(t.gCBS->vCBS.format(2, 2), "0.36");
             EXPECT_FALSE(t.gMono);
             EXPECT_FALSE(t.gEstornoCred);
             EXPECT_FALSE(n.Total.ISTot);
             EXPECT_EQ(n.Total.vNFTot->format(2, 2), "40.00");
             EXPECT_EQ(n.Det[1].vItem->format(2, 2), "20.00");
         }},
        {"total_do_erp_confere",
         [&](TNFe& n) {
             taxada(n);
             // An ERP total computed from the same items must produce no message and be left as
             // given.
             n.Total.IBSCBSTot = TotalIBSCBSDosItens(n.Det);
             n.Total.vNFTot = D("40");
         },
         {}, nullptr},
        {"vibs_do_erp_errado",
         [&](TNFe& n) {
             taxada(n);
             n.Total.IBSCBSTot = TotalIBSCBSDosItens(n.Det);
             // Each message names the field, the ERP's value and the items' sum. The vector
             // comparison also fixes the order of the messages.
             n.Total.IBSCBSTot->gIBS->vIBS = D("10");
             n.Total.IBSCBSTot->gCBS->vDif = D("0.5");
         },
         {"vIBS do total (10.00) difere da soma dos itens (0.04)",
          "gCBS/vDif do total (0.50) difere da soma dos itens (0.00)"},
         nullptr},
        {"base_e_vnftot_e_vitem_errados",
         [&](TNFe& n) {
             taxada(n);
             n.Total.IBSCBSTot = TotalIBSCBSDosItens(n.Det);
             n.Total.IBSCBSTot->vBCIBSCBS = D("39.99");
             // vNFTot is checked against the vItem values as given: the wrong 20.18 plus the
             // computed 20.00 gives 40.18, not 40.00.
             n.Det[0].vItem = D("20.18");
             n.Total.vNFTot = D("40.38");
         },
         {"vBCIBSCBS do total (39.99) difere da soma dos itens (40.00)",
          "vItem do item 1 (20.18) difere do valor calculado (20.00)",
          "vNFTot (40.38) difere da soma dos vItem dos itens (40.18)"},
         nullptr},
        {"grupo_do_erp_sem_item_que_o_sustente",
         [&](TNFe& n) {
             taxada(n);
             n.Total.IBSCBSTot = TotalIBSCBSDosItens(n.Det);
             // An empty gMono that no item backs is dropped without a message. A gEstornoCred with
             // a value is reported instead.
             n.Total.IBSCBSTot->gMono = TIBSCBSTot::GMono{};
             n.Total.IBSCBSTot->gEstornoCred = TEstornoCred{D("1"), D("0")};
         },
         {"gEstornoCred do total informado, mas nenhum item tem o grupo gEstornoCred"},
         [](const TNFe& n) { EXPECT_FALSE(n.Total.IBSCBSTot->gMono) << "grupo vazio sem itens sai"; }},
        {"ibscbstot_sem_itens_com_valor",
         [](TNFe& n) {
             // A reform total with a value but no item group is an error. The zeroed one in the
             // next case is removed silently.
             n.Total.IBSCBSTot = TIBSCBSTot{};
             n.Total.IBSCBSTot->vBCIBSCBS = D("40");
         },
         {"IBSCBSTot informado, mas nenhum item tem o grupo IBSCBS"}, nullptr},
        {"ibscbstot_sem_itens_zerado_sai",
         [](TNFe& n) { n.Total.IBSCBSTot = TIBSCBSTot{}; }, {},
         [](const TNFe& n) { EXPECT_FALSE(n.Total.IBSCBSTot); }},
        {"istot_sem_item_com_is",
         [&](TNFe& n) {
             taxada(n);
             n.Total.ISTot = TISTot{D("1")};
         },
         {"ISTot informado, mas nenhum item tem o grupo IS"}, nullptr},
        {"istot_errado",
         [&](TNFe& n) {
             taxada(n);
             TISRTC is;
             is.vIS = D("0.30");
             n.Det[0].Imposto.IS = is;
             n.Det[1].Imposto.IS = is;
             // Two items of 0.30 IS each sum to 0.60, against the 0.3 the ERP gave.
             n.Total.ISTot = TISTot{D("0.3")};
         },
         {"vIS do total (0.30) difere da soma dos itens (0.60)"}, nullptr},
        {"mono_e_estorno_somados",
         [](TNFe& n) {
             for (TDet& d : n.Det) {
                 TIBSCBS t;
                 t.CST = "620";
                 t.cClassTrib = "620001";
                 TMonofasiaRTC m;
                 // Two items each bring 1.5 and 2.5 retained, summed to 3.00 and 5.00, and a CBS
                 // reversal of 0.2 each, summed to 0.40. No item has gIBSCBS, so gIBS and gCBS
                 // stay absent.
                 m.gMonoReten = TMonofasiaRTC::Reten{D("1"), D("1"), D("1.5"), D("1"), D("2.5")};
                 t.gIBSCBSMono = m;
                 t.gEstornoCred = TEstornoCred{D("0.1"), D("0.2")};
                 d.Imposto.IBSCBS = t;
             }
         },
         {},
         [](const TNFe& n) {
             const auto& t = *n.Total.IBSCBSTot;
             EXPECT_FALSE(t.gIBS);
             EXPECT_FALSE(t.gCBS);
             EXPECT_EQ(t.gMono->vIBSMonoReten.format(2, 2), "3.00");
             EXPECT_EQ(t.gMono->vCBSMonoReten.format(2, 2), "5.00");
             EXPECT_EQ(t.gEstornoCred->vCBSEstCred.format(2, 2), "0.40");
         }},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TNFe n = nota2026(2);
        c.prepara(n);
        EXPECT_EQ(CompletaReforma(n), c.erros);
        if (c.confere) c.confere(n);
    }

    // The engine's form: every message in the refusal.
    TNFe n = nota2026(2);
    taxada(n);
    n.Total.ISTot = TISTot{D("1")};
    n.Total.vNFTot = D("1");
    try {
        CompletaReformaOuRecusa(n);
        // Reached only if the call returns instead of throwing.
        FAIL() << "aceitou totais que não conferem";
    } catch (const ErroGeracao& e) {
        EXPECT_STREQ(e.what(), "ISTot informado, mas nenhum item tem o grupo IS; "
                               "vNFTot (1.00) difere da soma dos vItem dos itens (40.00)");
    }
}

TEST(ReformaXml, LayoutFollowsTheSettingOrTheIssueDate) {
    struct Caso {
        const char* configurado;
        const char* emissao;
        Leiaute esperado;
    } casos[] = {
        {"PL_009", "2027-01-01", Leiaute::PL_009}, {"PL_010", "2025-06-01", Leiaute::PL_010},
        {" pl_010 ", "2025-06-01", Leiaute::PL_010}, {"", "2025-12-31", Leiaute::PL_009},
        {"", "2026-01-01", Leiaute::PL_010},      {"PL_011", "2025-12-31", Leiaute::PL_009},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.configurado) + " " + c.emissao);
        EXPECT_EQ(LeiauteDoDocumento(c.configurado, Data::parse(c.emissao)), c.esperado);
        const std::string xml = std::string("<NFe><infNFe><ide><dhEmi>") + c.emissao + "T10:00:00-03:00</dhEmi>";
        // LeiauteDaNota reads dhEmi from the XML and must agree with LeiauteDoDocumento. Before
        // 2026 even an IBSCBS group does not move an automatic choice to PL_010.
        EXPECT_EQ(LeiauteDaNota(c.configurado, xml + "<IBSCBS>"), c.esperado);
    }
    // Automatic keeps a note with nothing of the reform in today's package; a group, a reform finality or
    // a CNPJ with letters takes it to the reform's.
    const std::string de2026 = "<NFe><infNFe Id=\"NFe35261211222333000181550010000001231000123454\"><ide>"
                               "<dhEmi>2026-12-15T10:00:00-03:00</dhEmi>";
    // Unlike the date-only choice, a 2026 note with finality 1 and a numeric CNPJ stays on today's
    // package when nothing of the reform is in it.
    EXPECT_EQ(LeiauteDaNota("", de2026 + "<finNFe>1</finNFe><CNPJ>11222333000181</CNPJ>"), Leiaute::PL_009);
    EXPECT_EQ(LeiauteDaNota("", de2026 + "<finNFe>5</finNFe>"), Leiaute::PL_010);
    EXPECT_EQ(LeiauteDaNota("", de2026 + "<CNPJ>12ABC34501DE35</CNPJ>"), Leiaute::PL_010);
    EXPECT_EQ(LeiauteDaNota("PL_010", de2026), Leiaute::PL_010);
    // Without a date (inutilização, status) the automatic choice is today's: the reform's from 2026.
    const bool hoje2026 = std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(
                                                          std::chrono::system_clock::now())}
                              .year() >= std::chrono::year(2026);
    EXPECT_EQ(LeiauteDoDocumento("", Data()), hoje2026 ? Leiaute::PL_010 : Leiaute::PL_009);
    // A setting alone decides even when the XML has no issue date.
    EXPECT_EQ(LeiauteDaNota("PL_009", "<NFe/>"), Leiaute::PL_009);

    // The reform's package is found beside today's one when not given; events stay on today's package.
    ValidadorNFe v(pacote(kPacoteSchemas));
    EXPECT_EQ(v.schemas(Leiaute::PL_010).folder(), pacote(kPacoteSchemasReforma));
    EXPECT_EQ(v.schemas(Leiaute::PL_009).folder(), pacote(kPacoteSchemas));
}
