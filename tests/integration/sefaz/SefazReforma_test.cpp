// The simulator in the reform layout (PL_010): IBS/CBS/IS groups, their rules, alphanumeric CNPJs.
// The notes are the model note's XML with the reform groups written in before signing, so each case
// changes exactly the part its rule looks at.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <regex>

#include "AmbienteSefaz.h"
#include "NotaModelo.h"
#include "nfe/GeradorXml.h"

using namespace kestrova;
using namespace kestrova::teste;

namespace {

// One item of 2 x 10.00 with ICMS 00: IBS 0.10 % and CBS 0.90 % of 20.00 in 2026.
const std::string kIbsCbs =
    "<IBSCBS><CST>000</CST><cClassTrib>000001</cClassTrib><gIBSCBS><vBC>20.00</vBC>"
    "<gIBSUF><pIBSUF>0.1000</pIBSUF><vIBSUF>0.02</vIBSUF></gIBSUF>"
    "<gIBSMun><pIBSMun>0.0000</pIBSMun><vIBSMun>0.00</vIBSMun></gIBSMun><vIBS>0.02</vIBS>"
    "<gCBS><pCBS>0.9000</pCBS><vCBS>0.18</vCBS></gCBS></gIBSCBS></IBSCBS>";

// Builds the note's IBSCBSTot group to match kIbsCbs: base 20.00, state IBS 0.02, municipal IBS
// 0.00 and CBS 0.18. Only the declared IBS total can change. Passing "0.03" gives a total that no
// longer equals the item sum of 0.02, while every other figure stays consistent.
std::string totalIbsCbs(const std::string& vIBS = "0.02") {
    return "<IBSCBSTot><vBCIBSCBS>20.00</vBCIBSCBS><gIBS>"
           "<gIBSUF><vDif>0.00</vDif><vDevTrib>0.00</vDevTrib><vIBSUF>0.02</vIBSUF></gIBSUF>"
           "<gIBSMun><vDif>0.00</vDif><vDevTrib>0.00</vDevTrib><vIBSMun>0.00</vIBSMun></gIBSMun>"
           "<vIBS>" +
           vIBS +
           "</vIBS><vCredPres>0.00</vCredPres><vCredPresCondSus>0.00</vCredPresCondSus></gIBS>"
           "<gCBS><vDif>0.00</vDif><vDevTrib>0.00</vDevTrib><vCBS>0.18</vCBS><vCredPres>0.00</vCredPres>"
           "<vCredPresCondSus>0.00</vCredPresCondSus></gCBS></IBSCBSTot>";
}

/// The reform parts of a one-item note; the defaults make a note SEFAZ authorizes.
struct Partes {
    // finNFe and tpNF replace the model note's "1" values. The cases use finNFe 2, 4, 5 and 6 and
    // tpNF "0", each chosen to hit or avoid one rule.
    std::string finNFe = "1";
    std::string tpNF = "1";
    std::string ide;                  // written after finNFe (tpNFDebito, tpNFCredito)
    std::string nfRef;                // NFref groups, last in ide
    std::string ibscbs = kIbsCbs;     // the item's IBSCBS group
    std::string is;                   // the item's IS group
    std::string vItem = "20.00";      // empty: no vItem
    std::string isTot;                // the ISTot group
    // The default total agrees with kIbsCbs, so an unmodified Partes sums correctly.
    std::string ibscbsTot = totalIbsCbs();
    std::string vNFTot = "20.00";     // empty: no vNFTot
    // If both flags are set, semIcms removes ICMS first, so the naoTributado ICMS replacement
    // matches nothing and only PIS and COFINS change.
    bool semIcms = false;             // the item without its ICMS group
    bool naoTributado = false;        // ICMS, PIS and COFINS in their "not taxed" forms
};

// Yields nothing for an empty valor. This is how an empty vItem or vNFTot drops the element
// entirely. For example, emElemento("vItem", "20.00") gives "<vItem>20.00</vItem>".
std::string emElemento(const std::string& nome, const std::string& valor) {
    return valor.empty() ? std::string() : "<" + nome + ">" + valor + "</" + nome + ">";
}

// Replaces only the first occurrence. If the text is absent, the ASSERT marks the test failed,
// names the missing text and returns from trocar with xml unchanged.
void trocar(std::string& xml, const std::string& de, const std::string& para) {
    const auto p = xml.find(de);
    ASSERT_NE(p, std::string::npos) << de;
    xml.replace(p, de.size(), para);
}

// The XML is edited as text and signed only at the end, so the signature covers every edit and the
// simulator judges the reform rules rather than a broken digest. The model note has one item, so
// the first </imposto> and </det> belong to that item.
std::string notaReforma(const Empresa& empresa, int nNF, const Partes& p) {
    // Each caller passes its own nNF, so no case's note shares a number with an earlier note sent
    // to the same simulator.
    nfe::TNFe modelo = nota(empresa.cnpj, "22333444000181", nNF);
    std::string xml = nfe::GeradorXml().gerar(modelo);
    trocar(xml, "<tpNF>1</tpNF>", "<tpNF>" + p.tpNF + "</tpNF>");
    // p.ide lands directly after finNFe, the spot used for tpNFDebito and tpNFCredito.
    trocar(xml, "<finNFe>1</finNFe>", "<finNFe>" + p.finNFe + "</finNFe>" + p.ide);
    if (!p.nfRef.empty()) trocar(xml, "</ide>", p.nfRef + "</ide>");
    // The non-greedy pattern stops at the first </ICMS>. std::regex's "." does not cross line
    // breaks, so the pattern matches only if the generated ICMS group sits on one line.
    if (p.semIcms) xml = std::regex_replace(xml, std::regex("<ICMS>.*?</ICMS>"), "");
    if (p.naoTributado) {
        xml = std::regex_replace(xml, std::regex("<ICMS>.*?</ICMS>"),
                                 "<ICMS><ICMS40><orig>0</orig><CST>41</CST></ICMS40></ICMS>");
        xml = std::regex_replace(xml, std::regex("<PIS>.*?</PIS>"), "<PIS><PISNT><CST>07</CST></PISNT></PIS>");
        xml = std::regex_replace(xml, std::regex("<COFINS>.*?</COFINS>"),
                                 "<COFINS><COFINSNT><CST>07</CST></COFINSNT></COFINS>");
    }
    // IS goes before IBSCBS, both at the end of the item's imposto.
    trocar(xml, "</imposto>", p.is + p.ibscbs + "</imposto>");
    trocar(xml, "</det>", emElemento("vItem", p.vItem) + "</det>");
    // The reform totals come after the model's existing totals, in the order ISTot, IBSCBSTot,
    // vNFTot.
    trocar(xml, "</total>", p.isTot + p.ibscbsTot + emElemento("vNFTot", p.vNFTot) + "</total>");
    return empresa.assinador.assinarNFe(xml);
}

// Each test builds its own Simulador with its own layout options, so the fixture holds only the
// certificates and the log.
class SefazReforma : public ::testing::Test {
protected:
    Certificados& cert = Certificados::get();
    log::Log log;

    // Builds a fresh client against this simulator's URLs with the company's configuration, then
    // sends a lot holding just this note.
    nfe::ws::ResultadoAutorizacao enviar(Simulador& sim, const Empresa& empresa, const std::string& nota) {
        nfe::ws::ServicosSefaz s(tabelaPara(sim), configuracao(empresa), log);
        return s.Autorizar({nota}, "1");
    }
};

// noMotivo defaults to "", which std::string::find always locates at 0, so a case without a text
// checks only cStat and the "Rejeição: " prefix.
struct CasoRegra {
    const char* nome;
    int cStat;
    std::function<void(Partes&)> muda;
    const char* noMotivo = "";
};

// Every case starts from the default Partes, which is authorized, and changes one thing so that a
// single rule fires.
TEST_F(SefazReforma, CadaRegraDaReformaRespondeSeuCodigo) {
    Simulador sim({"--leiaute", "PL_010"});
    // Comma expressions inside the lambdas run both assignments. In "vItem fora da fórmula", vItem
    // and vNFTot both become 20.20, so vNFTot still equals the vItem sum and 1094 stays quiet
    // while vItem departs from the computed 20.00. The return case keeps IBSCBSTot but clears the
    // item group, leaving only the orphan total to reject.
    const std::vector<CasoRegra> casos = {
        {"item sem IBSCBS", 1115, [](Partes& p) { p.ibscbs.clear(), p.ibscbsTot.clear(); }, "[nItem: 1]"},
        {"CST fora da tabela", 1020,
         [](Partes& p) { p.ibscbs = "<IBSCBS><CST>999</CST><cClassTrib>999001</cClassTrib></IBSCBS>"; }},
        {"cClassTrib de outro CST", 1024,
         [](Partes& p) { trocar(p.ibscbs, "<cClassTrib>000001", "<cClassTrib>200001"); }, "[nItem: 1]"},
        {"gIBSCBS com CST de isenção", 1021,
         [](Partes& p) {
             // CST and cClassTrib move together to the 400 pair, so the class-mismatch rule (1024)
             // is not hit and only the kept gIBSCBS under an exemption CST remains.
             trocar(p.ibscbs, "<CST>000</CST><cClassTrib>000001", "<CST>400</CST><cClassTrib>400001");
         }},
        {"CST de tributação integral sem gIBSCBS", 1022,
         [](Partes& p) { p.ibscbs = "<IBSCBS><CST>000</CST><cClassTrib>000001</cClassTrib></IBSCBS>"; }},
        {"monofasia com CST que a proíbe", 1151,
         [](Partes& p) {
             // A gIBSCBSMono group under CST 400, with no gIBSCBS, isolates the monophase rule.
             p.ibscbs = "<IBSCBS><CST>400</CST><cClassTrib>400001</cClassTrib><gIBSCBSMono>"
                        "<vTotIBSMonoItem>0.00</vTotIBSMonoItem><vTotCBSMonoItem>0.00</vTotCBSMonoItem>"
                        "</gIBSCBSMono></IBSCBS>";
         }},
        {"CST monofásico sem gIBSCBSMono", 1116,
         [](Partes& p) { p.ibscbs = "<IBSCBS><CST>620</CST><cClassTrib>620001</cClassTrib></IBSCBS>"; }},
        {"transferência de crédito com CST que a proíbe", 1131,
         [](Partes& p) {
             // The same isolation for gTransfCred under CST 400.
             p.ibscbs = "<IBSCBS><CST>400</CST><cClassTrib>400001</cClassTrib><gTransfCred><vIBS>0.00</vIBS>"
                        "<vCBS>0.00</vCBS></gTransfCred></IBSCBS>";
         }},
        {"CST de transferência sem gTransfCred", 1132,
         [](Partes& p) { p.ibscbs = "<IBSCBS><CST>800</CST><cClassTrib>800001</cClassTrib></IBSCBS>"; }},
        {"gIBSCBS sem vItem", 1137, [](Partes& p) { p.vItem.clear(); }},
        {"vItem fora da fórmula", 1105, [](Partes& p) { p.vItem = p.vNFTot = "20.20"; }, "calculado 20.00"},
        {"IBSCBSTot sem item com IBSCBS (devolução)", 1118,
         [](Partes& p) { p.finNFe = "4", p.ibscbs.clear(); }},
        {"item com IBSCBS sem IBSCBSTot", 1119, [](Partes& p) { p.ibscbsTot.clear(); }},
        {"ISTot sem item com IS", 1073, [](Partes& p) { p.isTot = "<ISTot><vIS>0.00</vIS></ISTot>"; }},
        {"item com IS sem ISTot", 1117,
         [](Partes& p) { p.is = "<IS><CSTIS>000</CSTIS><cClassTribIS>000001</cClassTribIS></IS>"; }},
        {"total do IBS diferente da soma", 1076, [](Partes& p) { p.ibscbsTot = totalIbsCbs("0.03"); },
         "IBSCBSTot/gIBS/vIBS: informado 0.03, soma dos itens 0.02"},
        {"IBSCBSTot sem vNFTot", 1004, [](Partes& p) { p.vNFTot.clear(); }},
        {"vNFTot diferente da soma dos vItem", 1094, [](Partes& p) { p.vNFTot = "25.00"; }},
        {"nota de débito sem tpNFDebito", 1009, [](Partes& p) { p.finNFe = "6"; }},
        {"tpNFDebito fora da nota de débito", 1139, [](Partes& p) { p.ide = "<tpNFDebito>01</tpNFDebito>"; }},
        {"nota de crédito sem tpNFCredito", 1164, [](Partes& p) { p.finNFe = "5", p.tpNF = "0"; }},
        {"tpNFCredito fora da nota de crédito", 1163,
         [](Partes& p) { p.ide = "<tpNFCredito>01</tpNFCredito>"; }},
        {"nota de crédito de saída", 1161,
         [](Partes& p) { p.finNFe = "5", p.ide = "<tpNFCredito>01</tpNFCredito>"; }},
        {"nota de débito de entrada", 1162,
         [](Partes& p) { p.finNFe = "6", p.tpNF = "0", p.ide = "<tpNFDebito>01</tpNFDebito>"; }},
        {"nota de crédito com ICMS tributado", 1001,
         [](Partes& p) { p.finNFe = "5", p.tpNF = "0", p.ide = "<tpNFCredito>01</tpNFCredito>"; },
         "[nItem: 1]"},
        {"venda sem ICMS nem ISSQN", 1002, [](Partes& p) { p.semIcms = true; }},
    };
    // Pre-incremented, so the first case uses 51001 and each later case a new number.
    int nNF = 51000;
    for (const CasoRegra& caso : casos) {
        SCOPED_TRACE(caso.nome);
        Partes p;
        caso.muda(p);
        const auto r = enviar(sim, cert.emitente, notaReforma(cert.emitente, ++nNF, p));
        EXPECT_EQ(r.cStat, caso.cStat) << r.xMotivo;
        // rfind with position 0 is a starts-with test.
        EXPECT_EQ(r.xMotivo.rfind("Rejeição: ", 0), 0u) << r.xMotivo;
        EXPECT_NE(r.xMotivo.find(caso.noMotivo), std::string::npos) << r.xMotivo;
    }
}

// Each variant must come back 100 with exactly one note whose nfeProc carries a verifiable NFe
// signature.
TEST_F(SefazReforma, NotasDentroDasRegrasSaoAutorizadas) {
    Simulador sim({"--leiaute", "PL_010"});
    const std::vector<std::pair<const char*, std::function<void(Partes&)>>> casos = {
        {"venda com IBS e CBS", [](Partes&) {}},
        {"devolução sem IBSCBS", [](Partes& p) { p.finNFe = "4", p.ibscbs.clear(), p.ibscbsTot.clear(); }},
        {"complementar de nota de 2025 sem IBSCBS",
         [](Partes& p) {
             // Key digits 3-6 hold year and month: 2510 here against 2601 in the 2026 test. Only
             // the earlier reference lets a complementary note omit IBSCBS.
             p.finNFe = "2", p.ibscbs.clear(), p.ibscbsTot.clear();
             p.nfRef = "<NFref><refNFe>35251011222333000181550010000000011000000015</refNFe></NFref>";
         }},
        {"isenção sem gIBSCBS",
         [](Partes& p) {
             // Exemption without gIBSCBS; the total carries only a zero base.
             p.ibscbs = "<IBSCBS><CST>400</CST><cClassTrib>400001</cClassTrib></IBSCBS>";
             p.ibscbsTot = "<IBSCBSTot><vBCIBSCBS>0.00</vBCIBSCBS></IBSCBSTot>";
         }},
        {"nota de crédito só com as formas não tributadas",
         [](Partes& p) {
             // An entry credit note with tpNFCredito and the not-taxed ICMS, PIS and COFINS forms.
             // This is the variant that the 1001 case rejects while ICMS stays taxed.
             p.finNFe = "5", p.tpNF = "0", p.ide = "<tpNFCredito>01</tpNFCredito>", p.naoTributado = true;
         }},
        {"nota de débito por perda (07) sem gIBSCBS",
         [](Partes& p) {
             // CST 000 without gIBSCBS, which the 1022 case rejects for a sale, is expected to
             // pass here under debit type 07.
             p.finNFe = "6", p.ide = "<tpNFDebito>07</tpNFDebito>", p.naoTributado = true;
             p.ibscbs = "<IBSCBS><CST>000</CST><cClassTrib>000001</cClassTrib></IBSCBS>";
             p.ibscbsTot = "<IBSCBSTot><vBCIBSCBS>0.00</vBCIBSCBS></IBSCBSTot>";
         }},
    };
    int nNF = 52000;
    for (const auto& [nome, muda] : casos) {
        SCOPED_TRACE(nome);
        Partes p;
        muda(p);
        const auto r = enviar(sim, cert.emitente, notaReforma(cert.emitente, ++nNF, p));
        EXPECT_EQ(r.cStat, 100) << r.xMotivo;
        // ASSERT keeps notas[0] from being read when no note came back.
        ASSERT_EQ(r.notas.size(), 1u);
        EXPECT_TRUE(assinaturaValida(r.notas[0].nfeProc, "NFe"));
    }
}

// Same as the authorized 2025 complementary note, but the referenced key is dated 2601, so the
// missing group is rejected.
TEST_F(SefazReforma, ComplementarDeNotaDe2026AindaPrecisaDoGrupo) {
    Simulador sim({"--leiaute", "PL_010"});
    Partes p;
    p.finNFe = "2", p.ibscbs.clear(), p.ibscbsTot.clear();
    p.nfRef = "<NFref><refNFe>35260111222333000181550010000000011000000010</refNFe></NFref>";
    EXPECT_EQ(enviar(sim, cert.emitente, notaReforma(cert.emitente, 53001, p)).cStat, 1115);
}

TEST_F(SefazReforma, GrupoAusenteComOCodigoDaHomologacaoDeSP) {
    // --grupo-ausente changes the code reported for a missing IBS/CBS group from 1115 to 1022 and
    // fixes the exact message.
    Simulador sim({"--leiaute", "PL_010", "--grupo-ausente", "1022"});
    Partes p;
    p.ibscbs.clear(), p.ibscbsTot.clear();
    const auto r = enviar(sim, cert.emitente, notaReforma(cert.emitente, 54001, p));
    EXPECT_EQ(r.cStat, 1022);
    EXPECT_EQ(r.xMotivo, "Rejeição: Grupo IBS/CBS não informado [nItem: 1]");
}

TEST_F(SefazReforma, LeiauteAtualRecusaOsGruposDaReformaPeloSchemaETrocaDuranteAExecucao) {
    Simulador sim; // PL_009, today's default
    // The same signed note is sent under three layout states.
    const std::string nota = notaReforma(cert.emitente, 55001, Partes{});
    const auto recusada = enviar(sim, cert.emitente, nota);
    EXPECT_EQ(recusada.cStat, 225) << recusada.xMotivo;
    EXPECT_NE(recusada.xMotivo.find("IBSCBS"), std::string::npos) << recusada.xMotivo;

    // Switches the running simulator's layout. The first send was rejected, so resending the same
    // note is not a duplicate.
    sim.leiaute("PL_010");
    EXPECT_EQ(enviar(sim, cert.emitente, nota).cStat, 100);
    // Back in PL_009 the reform rules are off: a note without the groups passes as it always has.
    sim.leiaute("PL_009");
    // A plain model note with a new number, carrying no reform groups.
    EXPECT_EQ(enviar(sim, cert.emitente, notaAssinada(cert.emitente, 55002)).cStat, 100);
    // Only PL_009 and PL_010 are accepted; anything else throws.
    EXPECT_THROW(sim.leiaute("PL_011"), std::runtime_error);
}

TEST_F(SefazReforma, CnpjAlfanumericoNoLeiauteDaReforma) {
    // 12.ABC.345/01DE-35, the example the Federal Revenue published.
    const Empresa alfa(cert.ca, "EMPRESA ALFANUMERICA LTDA", "12ABC34501DE35");
    const std::string nota = notaReforma(alfa, 56001, Partes{});
    // Guards that the alphanumeric CNPJ reaches the XML unchanged before any service result is
    // judged.
    ASSERT_NE(nota.find("<CNPJ>12ABC34501DE35</CNPJ>"), std::string::npos);
    {
        Simulador sim({"--leiaute", "PL_010"});
        const auto r = enviar(sim, alfa, nota);
        EXPECT_EQ(r.cStat, 100) << r.xMotivo;
        ASSERT_EQ(r.notas.size(), 1u);
        // Characters 7 to 20 of the access key (substr(6, 14)) hold the emitter's CNPJ.
        EXPECT_EQ(r.notas[0].chave.substr(6, 14), "12ABC34501DE35");
    }
    // The inner braces have already destroyed the PL_010 simulator. This one uses the default
    // layout and refuses the same note by schema.
    Simulador atual;
    EXPECT_EQ(enviar(atual, alfa, nota).cStat, 225);
}

// Copies the repository's CST table, flips the third field of the 400 row, and passes the copy
// with --tabela-cst. A note that passed the exemption case is then expected to get 1022.
TEST_F(SefazReforma, OsGruposDeCadaCstVemDaTabelaDeIndicadores) {
    // The same exempt note, against a table where exemption (400) demands gIBSCBS.
    std::ifstream original(std::filesystem::path(KESTROVA_TEST_DATA) / ".." / ".." / "data" / "reforma" /
                           "cst-ibscbs.csv");
    std::stringstream conteudo;
    conteudo << original.rdbuf();
    std::string tabela = conteudo.str();
    // trocar asserts that the row text exists, so a change to the CSV's layout fails here instead
    // of quietly testing the unmodified table.
    trocar(tabela, "400;Isenção;0;", "400;Isenção;1;");
    const auto arquivo = cert.arquivo("cst-400-exige-gibscbs.csv");
    // The temporary stream is flushed and closed at the end of this statement, before the
    // simulator reads the file.
    std::ofstream(arquivo) << tabela;

    Partes p;
    p.ibscbs = "<IBSCBS><CST>400</CST><cClassTrib>400001</cClassTrib></IBSCBS>";
    p.ibscbsTot = "<IBSCBSTot><vBCIBSCBS>0.00</vBCIBSCBS></IBSCBSTot>";
    Simulador sim({"--leiaute", "PL_010", "--tabela-cst", arquivo.string()});
    EXPECT_EQ(enviar(sim, cert.emitente, notaReforma(cert.emitente, 57001, p)).cStat, 1022);
}

// Runs the simulator binary with --help through a pipe, reads all of its output and requires every
// listed option, endpoint and rejection code to appear.
TEST(SefazReformaAjuda, AjudaDescreveOModoEAsRegras) {
    std::string texto;
    FILE* f = ::popen((binarioSimulador() + " --help").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char b[4096];
    // fread returns 0 at end of file or on error, which ends the loop.
    for (std::size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;)
        texto.append(b, n);
    // pclose returns the wait status; 0 means the process exited normally with code 0.
    EXPECT_EQ(::pclose(f), 0);
    for (const char* termo : {"--leiaute PL_009|PL_010", "--schemas-reforma", "--tabela-cst", "--grupo-ausente",
                              "/sim/leiaute", "1115", "1022", "1021", "1151 / 1116", "1131 / 1132", "1024",
                              "1020", "1118 / 1119", "1073 / 1117", "1076", "1105", "1004", "1094", "1137",
                              "1001", "1002", "1161 / 1162", "1009 / 1139", "1164 / 1163", "alfanumérico"})
        EXPECT_NE(texto.find(termo), std::string::npos) << termo;
}

} // namespace
