// The NF-e builder from staged rows on a real NF-e database: each case stages a realistic invoice, builds
// it, signs it with a generated company certificate and validates it against the official schema.
#include <functional>

#include "engine/MotorTeste.h"
#include "engine/NotaEstagiada.h"
#include "infra/crypto/Pkcs12Bundle.h"
#include "infra/crypto/TestCertificates.h"
#include "nfe/AssinadorNFe.h"
#include "nfe/ValidadorNFe.h"

using namespace kestrova;
using nfe::Decimal;
using test::NotaEstagiada;

namespace {

// Holds the signing and schema-validation fixtures that every case shares: a test certificate
// authority, a company certificate issued for the staged CNPJ, the PKCS#12 bundle loaded from it,
// the signer built on that bundle, and the validator rooted at the schema folder. Members
// initialise in declaration order, so each one can use the ones declared above it. Reordering them
// would hand a member one that is not yet constructed.
struct Assinatura {
    crypto::TestCertificateAuthority ca{"Kestrova Test CA"};
    crypto::IssuedCertificate empresa =
        ca.issueCompany("EMPRESA MODELO DE TESTES LTDA", NotaEstagiada::kCnpj);
    // The same passphrase exports the PFX and loads it back, so the two strings must stay equal.
    crypto::Pkcs12Bundle certificado = crypto::Pkcs12Bundle::load(empresa.pfx("teste"), "teste");
    nfe::AssinadorNFe assinador{certificado};
    // KESTROVA_SCHEMAS_DIR comes from the build, and the subfolder names the schema package the
    // validator loads.
    nfe::ValidadorNFe validador{std::filesystem::path(KESTROVA_SCHEMAS_DIR) / "PL_009p_NT2024_003_v1.03"};
    // A function-local static builds the whole chain once, on first use. Every later case and test
    // in the process reuses it, so certificate generation is not repeated per invoice.
    static Assinatura& get() {
        static Assinatura a;
        return a;
    }
};

// 2024-05-10 09:08:07 UTC, for the dates the builder takes from the clock.
std::chrono::system_clock::time_point agoraFixo() {
    // sys_days for 2024-05-10 plus 9 h 8 min 7 s gives 09:08:07 UTC. The second case checks
    // segundo() == 7 against this instant.
    return std::chrono::sys_days{std::chrono::year{2024} / 5 / 10} + std::chrono::hours(9) +
           std::chrono::minutes(8) + std::chrono::seconds(7);
}

// A plain substring search that does not parse XML. Expected fragments must match the builder's
// exact tag order and formatting, with nothing between adjacent tags.
bool contem(const std::string& xml, const std::string& trecho) {
    return xml.find(trecho) != std::string::npos;
}

// Fixture built on MotorTeste, which supplies m_motor, m_nfe and m_inst. Each test gets an engine
// set to the fixed clock and configured for the staged company.
class DbGerarNFe : public test::MotorTeste {
protected:
    void SetUp() override {
        test::MotorTeste::SetUp();
        // When the base setup skipped the test, the engine members are not prepared, so it returns
        // before touching them.
        if (IsSkipped()) return;
        // Points the engine's clock hook at the fixed instant, so any date taken from the clock is
        // the same on every run.
        m_motor->Agora = &agoraFixo;
        // Reads the configuration for the staged CNPJ, using NFE and NFE/mes under the instance
        // home as folders. SettingsReachTheNote calls this again after writing settings so they
        // take effect.
        m_motor->LerConfiguracao(NotaEstagiada::kCnpj, "", m_inst->home() / "NFE",
                                 m_inst->home() / "NFE" / "mes");
    }

    /// Stages the invoice, builds it and returns the builder's answer; the staging is removed after.
    std::string gera(const NotaEstagiada& n) {
        // grava writes the staged rows and returns the id_Nota they share, which the cleanup below
        // uses as its key.
        const long long id = n.grava(*m_nfe);
        std::string resultado;
        // Builds model 55 for the staged number and series. The answer comes back through
        // resultado: "OK" on success, or text starting with "Erro:" as BuildFailuresAnswerErro
        // checks.
        m_motor->GerarNFe_ZVK(NotaEstagiada::kCnpj, "55", NotaEstagiada::kNumero, NotaEstagiada::kSerie,
                              false, resultado);
        // Every listed staging table is cleared by id_Nota whether the build passed or failed, so
        // one case's rows never reach the next. Rows in a table not named here would stay behind.
        for (const char* t :
             {"notas", "notas_cab", "notas_item", "notas_item_imp", "notas_item_ii", "notas_totais",
              "notas_transp", "notas_fat", "notas_pag", "notas_obs", "notas_Item_Ref"})
            m_nfe->DeleteRegistro(t, data::Condicao("id_Nota = ?", {id}));
        // The deletions reach the database only after this commit.
        m_nfe->dtmNFECommit();
        return resultado;
    }

    /// Signs the XML built and validates it against the official schema.
    std::string assinaEValida() {
        // The first call pays for certificate and key generation; later calls reuse the shared
        // instance.
        auto& a = Assinatura::get();
        // Signs the XML kept by the most recent GerarNFe_ZVK call, so it must follow a build that
        // answered OK.
        const std::string assinado = a.assinador.assinarNFe(m_motor->XmlGerado());
        const auto r = a.validador.validarNFe(assinado);
        // Uses EXPECT, not ASSERT. A schema failure reports the validator message together with
        // the unsigned XML, and the caller still runs its field checks.
        EXPECT_TRUE(r.valido) << r.mensagem() << "\n" << m_motor->XmlGerado();
        return assinado;
    }
};

using Ajusta = std::function<void(NotaEstagiada&)>;
using Confere = std::function<void(const nfe::TNFe&, const std::string& xml)>;
// One table-driven case: a label for SCOPED_TRACE, an edit to the default staged invoice, and
// checks on the built note and its XML.
struct Caso {
    const char* nome;
    // Mutates the default NotaEstagiada before it is written. An empty lambda keeps the default
    // invoice unchanged.
    Ajusta ajusta;
    // Receives the first built note and the unsigned XML, after schema validation has already run.
    Confere confere;
};

// Each case starts from a fresh default invoice and changes only what its label names. It must
// answer OK, yield exactly one note and pass the schema before its own checks run.
TEST_F(DbGerarNFe, RealisticInvoicesAreSchemaValid) {
    const Caso casos[] = {
        {"venda simples, regime normal, ICMS 00", [](NotaEstagiada&) {},
         [](const nfe::TNFe& n, const std::string& xml) {
             // This baseline case has no edits, so it pins the defaults the staged invoice
             // carries.
             EXPECT_EQ(n.Ide.dhEmi.data(), nfe::Data(2024, 5, 10));
             // Packs hour, minute and second as hhmmss, so 14:03:09 reads 140309. This time cannot
             // come from the fixed clock: 09:08:07 UTC has minutes 08 and seconds 07 at any
             // whole-hour or half-hour offset, so it comes from the staged dhEmi.
             EXPECT_EQ(n.Ide.dhEmi.hora() * 10000 + n.Ide.dhEmi.minuto() * 100 + n.Ide.dhEmi.segundo(),
                       140309);
             EXPECT_EQ(n.Ide.verProc, "4.0.0.0");
             EXPECT_EQ(n.Ide.tpEmis, 1);
             EXPECT_EQ(n.Ide.tpAmb, 1);
             EXPECT_EQ(n.Ide.idDest, 1);
             EXPECT_EQ(n.Ide.indPres, 1);
             // The default invoice has no intermediary indicator, so the optional field stays
             // unset.
             EXPECT_FALSE(n.Ide.indIntermed.has_value());
             // With no exit date staged, dhSaiEnt is left empty.
             EXPECT_TRUE(n.Ide.dhSaiEnt.vazia());
             EXPECT_EQ(n.Emit.CRT, 3);
             EXPECT_EQ(n.Emit.IE, "11111111111");
             EXPECT_TRUE(contem(xml, "<CEP>01001000</CEP>"));
             EXPECT_TRUE(contem(xml, "<fone>1133334444</fone>"));
             EXPECT_TRUE(contem(xml, "<CST>00</CST>"));
             EXPECT_TRUE(contem(xml, "<modFrete>9</modFrete>"));
             // The access key begins with the state code followed by yymm of emission, here 2405
             // for May 2024.
             EXPECT_EQ(n.chave.substr(0, 6), "352405");
             // With no OBSNOTA rows, the infCpl tag is omitted entirely.
             EXPECT_FALSE(contem(xml, "<infCpl>"));
         }},
        {"sem dhEmi: data de demi com a hora atual; saída com data e hora",
         [](NotaEstagiada& n) {
             // With dhEmi removed, the builder takes the date from demi and the time from the
             // clock. dsaient and hsaient together supply the exit date and time.
             n.reg("notas").campos.erase("dhEmi");
             n.reg("notas").campos["dsaient"] = "2024-05-11";
             n.reg("notas").campos["hsaient"] = "08:30:00";
         },
         [](const nfe::TNFe& n, const std::string&) {
             // Converts the fixed instant to the note's own UTC offset, so the hour check holds
             // whatever offset the builder chose.
             const auto local = nfe::DataHora::deInstante(agoraFixo(), n.Ide.dhEmi.offsetMinutos());
             EXPECT_EQ(n.Ide.dhEmi.data(), nfe::Data(2024, 5, 10));
             EXPECT_EQ(n.Ide.dhEmi.hora(), local.hora());
             // Seconds come from the clock, since agoraFixo ends in 07.
             EXPECT_EQ(n.Ide.dhEmi.segundo(), 7);
             EXPECT_EQ(n.Ide.dhSaiEnt.data(), nfe::Data(2024, 5, 11));
             EXPECT_EQ(n.Ide.dhSaiEnt.hora(), 8);
             EXPECT_EQ(n.Ide.dhSaiEnt.minuto(), 30);
         }},
        {"dhSaiEnt: data do dhsaient, hora de hsaient",
         [](NotaEstagiada& n) {
             // All three exit fields are staged. Per the label, the date is read from dhSaiEnt and
             // the hour from hsaient, so 2024-05-12 and 18 are expected.
             n.reg("notas").campos["dhSaiEnt"] = "2024-05-12T18:00:00";
             n.reg("notas").campos["dsaient"] = "2024-05-12";
             n.reg("notas").campos["hsaient"] = "18:00:00";
         },
         [](const nfe::TNFe& n, const std::string&) {
             EXPECT_EQ(n.Ide.dhSaiEnt.data(), nfe::Data(2024, 5, 12));
             EXPECT_EQ(n.Ide.dhSaiEnt.hora(), 18);
         }},
        {"não presencial pela internet com intermediador; indPres desconhecido vira 9",
         [](NotaEstagiada& n) {
             // indPres 2 is kept as staged, and an intermediary indicator of 0 is staged alongside
             // it.
             n.reg("notas").campos["indPres"] = "2";
             n.reg("notas").campos["indIntermed"] = "0";
         },
         [](const nfe::TNFe& n, const std::string& xml) {
             EXPECT_EQ(n.Ide.indPres, 2);
             ASSERT_TRUE(n.Ide.indIntermed.has_value());
             EXPECT_EQ(*n.Ide.indIntermed, 0);
             // A zero indIntermed is still written, so whether the tag is emitted depends on the
             // field being present, not on its value.
             EXPECT_TRUE(contem(xml, "<indIntermed>0</indIntermed>"));
         }},
        {"indPres 7 e finNFe 9",
         [](NotaEstagiada& n) {
             // indPres 7 is expected to come out as 9 and finnfe 9 as finNFe 4, which drops the
             // intermediary indicator.
             n.reg("notas").campos["indPres"] = "7";
             n.reg("notas").campos["indIntermed"] = "1";
             n.reg("notas").campos["finnfe"] = "9";
             // The payment row is set to tPag 90 with a zero amount. This is the same shape the
             // devolução case expects the builder to produce.
             n.reg("notas_pag").campos["tPag"] = "90";
             n.reg("notas_pag").campos["vPag"] = "0";
         },
         [](const nfe::TNFe& n, const std::string&) {
             EXPECT_EQ(n.Ide.indPres, 9);
             EXPECT_EQ(n.Ide.finNFe, 4);
             EXPECT_FALSE(n.Ide.indIntermed.has_value()); // finNFe is not 1
         }},
        {"interestadual para consumidor final com DIFAL em dois itens",
         [](NotaEstagiada& n) {
             // An interstate CFOP on item 1 and a recipient in RJ make the note interstate, and
             // the check expects idDest 2.
             n.reg("notas_item").campos["cfop"] = "6108";
             n.reg("notas_cab", {{"rotulo_cab", "DEST"}}).campos["uf"] = "RJ";
             n.reg("notas_cab", {{"rotulo_cab", "DEST"}}).campos["cmun"] = "3304557";
             n.reg("notas_cab", {{"rotulo_cab", "DEST"}}).campos["xmun"] = "RIO DE JANEIRO";
             // Item 1's ICMS row gets the interstate rate and the DIFAL group values, with 10.00
             // going to the destination state.
             auto& icms = n.reg("notas_item_imp", {{"rotulo", "ICMS"}}).campos;
             icms["picms"] = "12.00";
             icms["vicms"] = "2.40";
             icms["vbcUfDest"] = "20.00";
             icms["pIcmsUfDest"] = "18.00";
             icms["pIcmsInter"] = "12.00";
             icms["pIcmsInterPart"] = "100.00";
             icms["vIcmsUfDest"] = "10.00";
             icms["vIcmsUfRemet"] = "0.00";
             // copiaItem(2) creates item 2 from item 1, including its tax rows. The following
             // lines then edit item 2 by n_item.
             n.copiaItem(2);
             n.reg("notas_item_imp", {{"rotulo", "ICMS"}, {"n_item", "2"}}).campos["vIcmsUfDest"] = "5.00";
             // Item 2 gets a CFOP of its own, and its destination-state DIFAL is set to 5.00.
             n.reg("notas_item", {{"n_item", "2"}}).campos["cfop"] = "5102";
             // The staged total of 99.00 does not match the items. The check expects 15, the sum
             // 10.00 + 5.00, so the total is recomputed from the items rather than read from
             // notas_totais.
             n.reg("notas_totais").campos["vICMSUFDest"] = "99.00";
         },
         [](const nfe::TNFe& n, const std::string& xml) {
             EXPECT_EQ(n.Ide.idDest, 2);
             EXPECT_EQ(n.Total.ICMSTot.vICMSUFDest, Decimal::parse("15"));
             EXPECT_TRUE(contem(xml, "<ICMSUFDest>"));
             EXPECT_TRUE(contem(xml, "<vICMSUFDest>15.00</vICMSUFDest>"));
         }},
        {"ICMS 10 com ST e FCP-ST; IPI tributado",
         [](NotaEstagiada& n) {
             // Turns item 1 into CST 10 with ST and FCP-ST values. For example, 28.00 at 2% gives
             // vFcpSt 0.56.
             auto& icms = n.reg("notas_item_imp", {{"rotulo", "ICMS"}}).campos;
             icms["ncst"] = "10";
             icms["cst"] = "10";
             icms["modbcst"] = "4";
             icms["pmvast"] = "40.00";
             icms["vbcst"] = "28.00";
             icms["picmsst"] = "18.00";
             icms["vicmsst"] = "1.44";
             icms["vBcFcpSt"] = "28.00";
             icms["pFcpSt"] = "2.00";
             icms["vFcpSt"] = "0.56";
             // Adds a taxed IPI row for item 1: 20.00 at 10% gives 2.00, with an explicit cenq.
             n.add("notas_item_imp", {{"id_item", "0"},
                                      {"n_item", "1"},
                                      {"rotulo", "IPI"},
                                      {"ncst", "50"},
                                      {"cst", "50"},
                                      {"cenq", "999"},
                                      {"vbc", "20.00"},
                                      {"pipi", "10.00"},
                                      {"vipi", "2.00"}});
         },
         [](const nfe::TNFe& n, const std::string& xml) {
             // Confirms that the FCP-ST value reaches the model and that the CST 10 and taxed IPI
             // groups are chosen.
             EXPECT_EQ(n.Det[0].Imposto.ICMS.vFCPST, Decimal::parse("0.56"));
             EXPECT_TRUE(contem(xml, "<ICMS10>"));
             EXPECT_TRUE(contem(xml, "<IPITrib><CST>50</CST>"));
         }},
        {"ICMS 00 com FCP próprio: sem vBCFCP; IPI não tributado sem cEnq",
         [](NotaEstagiada& n) {
             auto& icms = n.reg("notas_item_imp", {{"rotulo", "ICMS"}}).campos;
             // vBcFcp is staged, but the check expects vBCFCP zero. For CST 00, only the FCP rate
             // and value are carried.
             icms["vBcFcp"] = "20.00";
             icms["pFcp"] = "2.00";
             icms["vFcp"] = "2.00";
             // An IPI row with CST 53 and no cenq.
             n.add("notas_item_imp",
                   {{"id_item", "0"}, {"n_item", "1"}, {"rotulo", "IPI"}, {"ncst", "53"}, {"cst", "53"}});
         },
         [](const nfe::TNFe& n, const std::string& xml) {
             EXPECT_TRUE(n.Det[0].Imposto.ICMS.vBCFCP.isZero());
             EXPECT_EQ(n.Det[0].Imposto.ICMS.vFCP, Decimal::parse("2"));
             // cEnq is written as 999 although none was staged, and the untaxed IPINT group
             // follows it.
             EXPECT_TRUE(contem(xml, "<cEnq>999</cEnq><IPINT><CST>53</CST>"));
         }},
        {"ICMS 60 para consumidor final: valores efetivos",
         [](NotaEstagiada& n) {
             auto& icms = n.reg("notas_item_imp", {{"rotulo", "ICMS"}}).campos;
             // Replaces the whole ICMS map, so no default field survives. Only retained-ST style
             // values are given.
             icms = {{"id_item", "0"},       {"n_item", "1"},  {"rotulo", "ICMS"},
                     {"ncst", "60"},         {"cst", "60"},    {"orig", "0"},
                     {"vbcstret", "100.00"}, {"pSt", "18.00"}, {"vicmsstret", "18.00"}};
         },
         [](const nfe::TNFe& n, const std::string& xml) {
             // For a final consumer, the retained values 100.00, 18.00 and 18.00 move into the
             // effective group, and the retained base stays zero.
             EXPECT_EQ(n.Det[0].Imposto.ICMS.vBCEfet, Decimal::parse("100"));
             EXPECT_TRUE(n.Det[0].Imposto.ICMS.vBCSTRet.isZero());
             // Only the effective group, whole: no retained group of zeros with the rate beside it.
             EXPECT_TRUE(contem(xml, "<ICMS60><orig>0</orig><CST>60</CST><pRedBCEfet>0.00</pRedBCEfet>"
                                     "<vBCEfet>100.00</vBCEfet><pICMSEfet>18.00</pICMSEfet>"
                                     "<vICMSEfet>18.00</vICMSEfet></ICMS60>"))
                 << xml;
         }},
        {"ICMS 60 sem base retida: nenhum grupo retido",
         [](NotaEstagiada& n) {
             // indFinal 0 leaves the final-consumer path. With only pSt staged and no retained
             // base, ICMS60 carries just orig and CST.
             n.reg("notas").campos["indFinal"] = "0";
             auto& icms = n.reg("notas_item_imp", {{"rotulo", "ICMS"}}).campos;
             icms = {{"id_item", "0"}, {"n_item", "1"}, {"rotulo", "ICMS"}, {"ncst", "60"},
                     {"cst", "60"},    {"orig", "0"},   {"pSt", "18.00"}};
         },
         [](const nfe::TNFe&, const std::string& xml) {
             EXPECT_TRUE(contem(xml, "<ICMS60><orig>0</orig><CST>60</CST></ICMS60>")) << xml;
         }},
        {"ICMS 60 para revenda: valores retidos",
         [](NotaEstagiada& n) {
             n.reg("notas").campos["indFinal"] = "0";
             // Replaces the recipient with a taxpayer company, making this a resale to a
             // contributor.
             n.reg("notas_cab", {{"rotulo_cab", "DEST"}}).campos = {
                 {"rotulo_cab", "DEST"}, {"CNPJ", "99888777000109"},
                 {"tipo", "J"},          {"xnome", "MERCADO BOM PRECO"},
                 {"indIeDest", "1"},     {"ie", "123.456.789.11"},
                 {"xlgr", "RUA B"},      {"nro", "1"},
                 {"xbairro", "CENTRO"},  {"cmun", "3550308"},
                 {"xmun", "SAO PAULO"},  {"uf", "SP"}};
             auto& icms = n.reg("notas_item_imp", {{"rotulo", "ICMS"}}).campos;
             icms = {{"id_item", "0"},       {"n_item", "1"},  {"rotulo", "ICMS"},
                     {"ncst", "60"},         {"cst", "60"},    {"orig", "0"},
                     {"vbcstret", "100.00"}, {"pSt", "18.00"}, {"vicmsstret", "18.00"}};
         },
         [](const nfe::TNFe& n, const std::string& xml) {
             // Outside the final-consumer path, the same values stay in the retained group and the
             // effective base stays zero.
             EXPECT_EQ(n.Det[0].Imposto.ICMS.vBCSTRet, Decimal::parse("100"));
             EXPECT_TRUE(n.Det[0].Imposto.ICMS.vBCEfet.isZero());
             EXPECT_EQ(n.Dest.IE, "12345678911");
             EXPECT_TRUE(contem(xml, "<vBCSTRet>100.00</vBCSTRet>"));
         }},
        {"Simples Nacional CSOSN 102 (CRT 2 vira 1); destinatário ISENTO",
         [](NotaEstagiada& n) {
             // A staged crt of 2 is expected as CRT 1. The recipient IE "ISENTO" is expected as an
             // empty IE with indIEDest 2.
             n.reg("notas_cab", {{"rotulo_cab", "EMIT"}}).campos["crt"] = "2";
             n.reg("notas_cab", {{"rotulo_cab", "DEST"}}).campos["ie"] = "ISENTO";
             n.reg("notas_cab", {{"rotulo_cab", "DEST"}}).campos["indIeDest"] = "2";
             auto& icms = n.reg("notas_item_imp", {{"rotulo", "ICMS"}}).campos;
             icms = {{"id_item", "0"}, {"n_item", "1"},  {"rotulo", "ICMS"},
                     {"ncst", "102"},  {"csosn", "102"}, {"orig", "0"}};
         },
         [](const nfe::TNFe& n, const std::string& xml) {
             EXPECT_EQ(n.Emit.CRT, 1);
             EXPECT_EQ(n.Dest.IE, "");
             EXPECT_EQ(n.Dest.indIEDest, 2);
             EXPECT_TRUE(contem(xml, "<ICMSSN102><orig>0</orig><CSOSN>102</CSOSN></ICMSSN102>"));
         }},
        {"Simples Nacional CSOSN 500 e 900",
         [](NotaEstagiada& n) {
             n.reg("notas_cab", {{"rotulo_cab", "EMIT"}}).campos["crt"] = "1";
             auto& icms = n.reg("notas_item_imp", {{"rotulo", "ICMS"}}).campos;
             icms = {{"id_item", "0"},      {"n_item", "1"},  {"rotulo", "ICMS"},
                     {"ncst", "500"},       {"csosn", "500"}, {"orig", "0"},
                     {"vbcstret", "50.00"}, {"pSt", "18.00"}, {"vicmsstret", "9.00"}};
             // Item 2 is copied from item 1 and then given its own CSOSN 900 row with orig 2 and
             // the SN credit fields.
             n.copiaItem(2);
             n.reg("notas_item_imp", {{"rotulo", "ICMS"}, {"n_item", "2"}}).campos = {
                 {"id_item", "0"},   {"n_item", "2"},   {"rotulo", "ICMS"},  {"ncst", "900"},
                 {"csosn", "900"},   {"orig", "2"},     {"modbc", "3"},      {"vbc", "20.00"},
                 {"picms", "18.00"}, {"vicms", "3.60"}, {"pcredsn", "2.50"}, {"vcredicmssn", "0.50"}};
         },
         [](const nfe::TNFe& n, const std::string& xml) {
             EXPECT_EQ(n.Det[0].Imposto.ICMS.CSOSN, "500");
             // For CSOSN 500 the retained values map into the effective base, as CST 60 does for a
             // final consumer, so 50.00 becomes vBCEfet 50.
             EXPECT_EQ(n.Det[0].Imposto.ICMS.vBCEfet, Decimal::parse("50"));
             EXPECT_TRUE(contem(xml, "<ICMSSN500><orig>0</orig><CSOSN>500</CSOSN><pRedBCEfet>")) << xml;
             EXPECT_EQ(n.Det[1].Imposto.ICMS.orig, 2);
             EXPECT_TRUE(contem(xml, "<ICMSSN900>"));
         }},
        {"importação com DI e II",
         [](NotaEstagiada& n) {
             // An import CFOP on an entry note (tpnf 0); the check expects idDest 3.
             n.reg("notas_item").campos["cfop"] = "3102";
             n.reg("notas").campos["tpnf"] = "0";
             // One DI row for item 1 carries the declaration, its addition and the II values that
             // fill the II group.
             n.add("notas_item_ii", {{"id_item", "0"},
                                     {"n_item", "1"},
                                     {"ndi", "2412345678"},
                                     {"ddi", "2024-04-20"},
                                     {"xlocdesemb", "PORTO DE SANTOS"},
                                     {"ufdesemb", "SP"},
                                     {"ddesemb", "2024-04-25"},
                                     {"tpViaTransp", "1"},
                                     {"vafrmm", "12.50"},
                                     {"tpIntermedio", "4"},
                                     {"cexportador", "EXP-001"},
                                     {"nadicao", "1"},
                                     {"nseqadic", "1"},
                                     {"cfabricante", "FAB-77"},
                                     {"vbc", "20.00"},
                                     {"vdespadu", "1.00"},
                                     {"vii", "2.00"},
                                     {"viof", "0.00"}});
         },
         [](const nfe::TNFe& n, const std::string& xml) {
             EXPECT_EQ(n.Ide.idDest, 3);
             ASSERT_EQ(n.Det[0].Prod.DI.size(), 1u);
             // The staged tpIntermedio 4 is expected as 1, so the value is mapped rather than
             // copied.
             EXPECT_EQ(n.Det[0].Prod.DI[0].tpIntermedio, 1);
             EXPECT_EQ(n.Det[0].Prod.DI[0].dDesemb, nfe::Data(2024, 4, 25));
             EXPECT_TRUE(contem(xml, "<II><vBC>20.00</vBC><vDespAdu>1.00</vDespAdu><vII>2.00</vII>"));
             EXPECT_FALSE(contem(xml, "<UFTerceiro>"));
         }},
        {"medicamento com rastreabilidade e informações do item",
         [](NotaEstagiada& n) {
             n.reg("notas_item").campos["ncm"] = "30049099";
             // Medicine fields go to notas_Item_Ref under [med], all on ct_lin 500, and form a
             // single med entry. The SIM_MED_SIM row alone is enough to require the ANVISA code,
             // as a failure case shows.
             for (auto [rot, txt] : std::initializer_list<std::pair<const char*, const char*>>{
                      {"SIM_MED_SIM", "SIM"}, {"cprodanvisa", "1234567890123"}, {"vpmc", "35.90"}})
                 n.add("notas_Item_Ref", {{"n_item", "1"},
                                          {"ct_lin", "500"},
                                          {"referencia", "[med]"},
                                          {"rotulo", rot},
                                          {"texto", txt}});
             // Traceability rows use [rastro] on their own ct_lin 501 and yield one rastro entry.
             for (auto [rot, txt] :
                  std::initializer_list<std::pair<const char*, const char*>>{{"SIM_RASTRO_SIM", "SIM"},
                                                                             {"nlote", "L2024-01"},
                                                                             {"qlote", "2"},
                                                                             {"dfab", "2024-01-10"},
                                                                             {"dval", "2026-01-10"}})
                 n.add("notas_Item_Ref", {{"n_item", "1"},
                                          {"ct_lin", "501"},
                                          {"referencia", "[rastro]"},
                                          {"rotulo", rot},
                                          {"texto", txt}});
             // Two ITEM_NOTA lines are staged for item 1, but the check expects infAdProd to hold
             // only the first, "Uso adulto".
             n.add("notas_obs",
                   {{"n_item", "1"}, {"ct_lin", "1"}, {"rotulo", "ITEM_NOTA"}, {"texto", "Uso adulto"}});
             n.add("notas_obs", {{"n_item", "1"},
                                 {"ct_lin", "2"},
                                 {"rotulo", "ITEM_NOTA"},
                                 {"texto", "Lote: L2024-01 Qtd: 2 Val: 01/2026"}});
         },
         [](const nfe::TNFe& n, const std::string& xml) {
             ASSERT_EQ(n.Det[0].Prod.med.size(), 1u);
             EXPECT_EQ(n.Det[0].Prod.rastro.size(), 1u);
             EXPECT_EQ(n.Det[0].infAdProd, "Uso adulto");
             EXPECT_TRUE(contem(xml, "<cProdANVISA>1234567890123</cProdANVISA>"));
             EXPECT_TRUE(contem(xml, "<infAdProd>Uso adulto</infAdProd>"));
         }},
        {"combustível com ICMS repassado por substituição (CST 60) a consumidor",
         [](NotaEstagiada& n) {
             // A diesel NCM with litre units and [comb] reference rows fill the fuel group. The
             // ICMS row is CST 60 with no values.
             n.reg("notas_item").campos["ncm"] = "27101921";
             n.reg("notas_item").campos["cfop"] = "5656";
             n.reg("notas_item").campos["ucom"] = "L";
             n.reg("notas_item").campos["utrib"] = "L";
             for (auto [rot, txt] : std::initializer_list<std::pair<const char*, const char*>>{
                      {"cprodanp", "820101034"},
                      {"descanp", "OLEO DIESEL B S10 - COMUM"},
                      {"ufcons", "SP"},
                      {"pbio", "14.0000"}})
                 n.add("notas_Item_Ref", {{"n_item", "1"},
                                          {"ct_lin", "1"},
                                          {"referencia", "[comb]"},
                                          {"rotulo", rot},
                                          {"texto", txt}});
             n.reg("notas_item_imp", {{"rotulo", "ICMS"}}).campos = {{"id_item", "0"},   {"n_item", "1"},
                                                                     {"rotulo", "ICMS"}, {"ncst", "60"},
                                                                     {"cst", "60"},      {"orig", "0"}};
         },
         [](const nfe::TNFe& n, const std::string& xml) {
             // The ANP product code text is parsed into an integer.
             EXPECT_EQ(n.Det[0].Prod.comb.cProdANP, 820101034);
             // The recipient is not a taxpayer (indIEDest 9): the biodiesel share is left out.
             EXPECT_TRUE(n.Det[0].Prod.comb.pBio.isZero());
             EXPECT_FALSE(contem(xml, "<pBio>"));
             // CST 60 on this fuel sets repasseST and emits the ICMSST group.
             EXPECT_TRUE(n.Det[0].Imposto.ICMS.repasseST);
             EXPECT_TRUE(contem(xml, "<ICMSST>"));
             EXPECT_TRUE(contem(xml, "<UFCons>SP</UFCons>"));
         }},
        {"serviço com ISSQN e totais de serviço",
         [](NotaEstagiada& n) {
             // Removes the ICMS row, so item 1 carries only ISSQN.
             n.remove("notas_item_imp", {{"rotulo", "ICMS"}});
             // NCM "00" is expected to be padded to eight zeros.
             n.reg("notas_item").campos["ncm"] = "00";
             n.reg("notas_item").campos["cfop"] = "5933";
             // The ISSQN row reuses ICMS-named columns: vbc, picms and vicms hold base, rate and
             // value (20.00 at 5% gives 1.00). The remaining columns feed fields the check pins as
             // cListServ 01.07 and indIncentivo 2.
             n.add("notas_item_imp", {{"id_item", "0"},
                                      {"n_item", "1"},
                                      {"rotulo", "ISSQN"},
                                      {"vbc", "20.00"},
                                      {"picms", "5.00"},
                                      {"vicms", "1.00"},
                                      {"vbcst", "3550308"},
                                      {"vicmsst", "107"},
                                      {"cst", "1"},
                                      {"ncst", "3550308"},
                                      {"qSelo", "2"}});
             // Adds a separate ISSQNTOT totals row. The ICMS totals are zeroed because no item
             // carries ICMS.
             n.add("notas_totais", {{"rotulo_cab", "ISSQNTOT"},
                                    {"vserv", "20.00"},
                                    {"vbc", "20.00"},
                                    {"viss", "1.00"},
                                    {"dCompet", "2024-05-10"}});
             n.reg("notas_totais", {{"rotulo_cab", "ICMSTOT"}}).campos["vbc"] = "0";
             n.reg("notas_totais", {{"rotulo_cab", "ICMSTOT"}}).campos["vicms"] = "0";
         },
         [](const nfe::TNFe& n, const std::string& xml) {
             EXPECT_EQ(n.Det[0].Prod.NCM, "00000000");
             EXPECT_EQ(n.Det[0].Imposto.ISSQN.cListServ, "01.07");
             EXPECT_EQ(n.Det[0].Imposto.ISSQN.indIncentivo, 2);
             EXPECT_TRUE(contem(xml, "<ISSQNtot>"));
             // No item-level ICMS group may appear.
             EXPECT_FALSE(contem(xml, "<ICMS>"));
         }},
        {"documentos referenciados",
         [](NotaEstagiada& n) {
             // finnfe 2 with four references: one NF-e key, two producer notes and one ECF
             // receipt.
             n.reg("notas").campos["finnfe"] = "2";
             // Adds a note-level reference row (n_item 0). Rows sharing a ct_lin form one
             // reference.
             auto ref = [&](const char* ct, const char* refer, const char* rot, const char* txt) {
                 n.add("notas_Item_Ref", {{"n_item", "0"},
                                          {"ct_lin", ct},
                                          {"referencia", refer},
                                          {"rotulo", rot},
                                          {"texto", txt}});
             };
             ref("1", "refnfe", "refnfe", "35240411222333000181550010000009991000009990");
             // Producer notes are staged with ct_lin 7 first and 3 second, and each uses its
             // ct_lin as nNF, so the NFref order shows how references are sorted.
             for (const char* ct : {"7", "3"}) {
                 ref(ct, "[refnfp]", "cuf", "35");
                 ref(ct, "[refnfp]", "aamm", "2404");
                 // cpf is empty, so the check expects CNPJCPF to take the cnpj value.
                 ref(ct, "[refnfp]", "cpf", "");
                 ref(ct, "[refnfp]", "cnpj", "99888777000109");
                 ref(ct, "[refnfp]", "ie", "123456789110");
                 ref(ct, "[refnfp]", "mod", "04");
                 ref(ct, "[refnfp]", "serie", "1");
                 ref(ct, "[refnfp]", "nnf", ct);
             }
             // The lowercase mod "2d" is expected as "2D".
             ref("9", "[refecf]", "mod", "2d");
             ref("9", "[refecf]", "necf", "001");
             ref("9", "[refecf]", "ncoo", "000123");
         },
         [](const nfe::TNFe& n, const std::string& xml) {
             ASSERT_EQ(n.Ide.NFref.size(), 4u);
             // NFref[1] has nNF 3 and NFref[2] has nNF 7, so references come out ordered by ct_lin
             // (1, 3, 7, 9) and not in staging order.
             EXPECT_EQ(n.Ide.NFref[1].refNFP.nNF, 3);
             EXPECT_EQ(n.Ide.NFref[2].refNFP.nNF, 7);
             EXPECT_EQ(n.Ide.NFref[1].refNFP.CNPJCPF, "99888777000109");
             EXPECT_EQ(n.Ide.NFref[3].refECF.mod, "2D");
             EXPECT_TRUE(contem(xml, "<refNFe>35240411222333000181550010000009991000009990</refNFe>"));
         }},
        {"cobrança por duplicatas sem valor da fatura; duas formas de pagamento com troco na segunda",
         [](NotaEstagiada& n) {
             // Raises the item and note values to 100.00 so that the three duplicates below add up
             // to the note value.
             n.reg("notas_totais").campos["vnf"] = "100.00";
             n.reg("notas_totais").campos["vprod"] = "100.00";
             n.reg("notas_item").campos["vprod"] = "100.00";
             n.reg("notas_item").campos["vuncom"] = "50";
             n.reg("notas_item").campos["vuntrib"] = "50";
             // Comma decimals: 33.333 + 33.333 + 33.334 = 100.000, which matches vNF.
             const char* valores[] = {"33,333", "33,333", "33,334"};
             // Duplicates 001 to 003 fall due on the 10th of June, July and August. No nFat or
             // vfat is staged, yet the check expects nFat 1001 and vOrig 100.
             for (int i = 0; i < 3; ++i)
                 n.add("notas_fat", {{"n_par", std::to_string(i + 1)},
                                     {"ndup", "00" + std::to_string(i + 1)},
                                     {"dvenc", "2024-0" + std::to_string(i + 6) + "-10"},
                                     {"vdup", valores[i]}});
             // First payment of 60.00 with tPag 14 and indPag 1. The XML shows it as tPag 99 with
             // xPag "Outros pagamentos".
             n.reg("notas_pag").campos = {{"tPag", "14"}, {"vPag", "60.00"}, {"indPag", "1"}};
             // Second payment of 50.00 with 10.00 change. It appears as tPag 01 with a card group,
             // and the change is carried at the pag level: 60 + 50 − 10 = 100.
             n.add("notas_pag", {{"tPag", "20"}, {"vPag", "50.00"}, {"vTroco", "10.00"}, {"tIntegra", "2"}});
         },
         [](const nfe::TNFe& n, const std::string& xml) {
             EXPECT_EQ(n.Cobr.fat.nFat, "1001");
             // vOrig equals the duplicate sum of 100.
             EXPECT_EQ(n.Cobr.fat.vOrig, Decimal::parse("100"));
             EXPECT_EQ(n.Cobr.dup.size(), 3u);
             EXPECT_EQ(n.pag.vTroco, Decimal::parse("10"));
             ASSERT_EQ(n.pag.detPag.size(), 2u);
             EXPECT_TRUE(contem(xml, "<vTroco>10.00</vTroco>"));
             EXPECT_TRUE(contem(xml, "<tPag>99</tPag><xPag>Outros pagamentos</xPag>"));
             EXPECT_TRUE(
                 contem(xml, "<detPag><tPag>01</tPag><vPag>50.00</vPag><card><tpIntegra>2</tpIntegra>"));
         }},
        {"fatura com número e valor; informações complementares em linhas",
         [](NotaEstagiada& n) {
             // A single duplicate that also carries nFat 000123 and vfat 500. The leading zeros of
             // nFat are kept, and vLiq is 500 rather than the 20.00 duplicate value.
             n.add("notas_fat", {{"n_par", "1"},
                                 {"ndup", "001"},
                                 {"dvenc", "2024-06-10"},
                                 {"vdup", "20.00"},
                                 {"nFat", "000123"},
                                 {"vfat", "500"}});
             // OBSNOTA lines are staged out of order, with ct_lin 2 first. infCpl joins them by
             // ct_lin with " ;" between, giving "Documento emitido por ME ;Pedido 4471".
             n.add("notas_obs",
                   {{"n_item", "0"}, {"ct_lin", "2"}, {"rotulo", "OBSNOTA"}, {"texto", "Pedido 4471"}});
             n.add("notas_obs", {{"n_item", "0"},
                                 {"ct_lin", "1"},
                                 {"rotulo", "OBSNOTA"},
                                 {"texto", "Documento emitido por ME"}});
         },
         [](const nfe::TNFe& n, const std::string& xml) {
             EXPECT_EQ(n.Cobr.fat.nFat, "000123");
             EXPECT_EQ(n.Cobr.fat.vLiq, Decimal::parse("500"));
             EXPECT_EQ(n.InfAdic.infCpl, "Documento emitido por ME ;Pedido 4471");
             EXPECT_TRUE(contem(xml, "<infCpl>Documento emitido por ME ;Pedido 4471</infCpl>"));
         }},
        {"devolução: IPI devolvido, pagamento 90, sem cobrança",
         [](NotaEstagiada& n) {
             // finnfe 4 on an entry note with a return CFOP. The original NF-e key is referenced
             // below.
             n.reg("notas").campos["finnfe"] = "4";
             n.reg("notas").campos["tpnf"] = "0";
             n.reg("notas_item").campos["cfop"] = "1202";
             // An IPI row with pDevol and vipiDevol. The check expects it moved to impostoDevol,
             // leaving the ordinary IPI group empty.
             n.add("notas_item_imp", {{"id_item", "0"},
                                      {"n_item", "1"},
                                      {"rotulo", "IPI"},
                                      {"ncst", "50"},
                                      {"cst", "50"},
                                      {"vipi", "2.00"},
                                      {"pDevol", "100.00"},
                                      {"vipiDevol", "10.00"}});
             n.reg("notas_totais").campos["vIpiDevol"] = "10.00";
             // A duplicate is staged, but the check expects Cobr to have no dup for this note.
             n.add("notas_fat",
                   {{"n_par", "1"}, {"ndup", "001"}, {"dvenc", "2024-06-10"}, {"vdup", "20.00"}});
             n.add("notas_Item_Ref", {{"n_item", "0"},
                                      {"ct_lin", "1"},
                                      {"referencia", "refnfe"},
                                      {"rotulo", "refnfe"},
                                      {"texto", "35240411222333000181550010000009991000009990"}});
         },
         [](const nfe::TNFe& n, const std::string& xml) {
             EXPECT_EQ(n.Det[0].impostoDevol.vIPIDevol, Decimal::parse("10"));
             EXPECT_TRUE(n.Det[0].Imposto.IPI.CST.empty());
             EXPECT_TRUE(n.Cobr.dup.empty());
             ASSERT_EQ(n.pag.detPag.size(), 1u);
             // Payment becomes a single tPag 90 without indPag.
             EXPECT_EQ(n.pag.detPag[0].tPag, "90");
             EXPECT_FALSE(n.pag.detPag[0].indPag.has_value());
             EXPECT_TRUE(contem(xml, "<impostoDevol>"));
         }},
        {"transportadora, veículo, volumes e lacres; retirada e entrega",
         [](NotaEstagiada& n) {
             // Replaces the transport row with a VEIC row carrying modfrete 1, plate, state and
             // RNTC.
             n.reg("notas_transp").campos = {{"rotulo_cab", "VEIC"},
                                             {"modfrete", "1"},
                                             {"placa", "ABC1D23"},
                                             {"uf", "SP"},
                                             {"rntc", "12345678"}};
             // A complete volume with quantity, species, weights and one seal.
             n.add("notas_transp", {{"rotulo_cab", "VOLUME"},
                                    {"qvol", "2"},
                                    {"esp", "CAIXA"},
                                    {"pesol", "10.5"},
                                    {"pesob", "11.0"},
                                    {"nlacre", "L-0001"}});
             // A VOLUME row holding only esp. The check expects a single volume, so this row is
             // dropped.
             n.add("notas_transp", {{"rotulo_cab", "VOLUME"}, {"esp", "SEM QUANTIDADE"}});
             // Carrier and delivery address go to notas_cab under their own rotulo_cab labels.
             n.add("notas_cab", {{"rotulo_cab", "TRANSPORTA"},
                                 {"CNPJ", "99888777000109"},
                                 {"tipo", "J"},
                                 {"xnome", "TRANSPORTES RAPIDOS LTDA"},
                                 {"ie", "123456789110"},
                                 {"xender", "RODOVIA 1 KM 2"},
                                 {"xmun", "CAMPINAS"},
                                 {"uf", "SP"}});
             n.add("notas_cab", {{"rotulo_cab", "ENTREGA"},
                                 {"cpf", "12345678909"},
                                 {"tipo", "F"},
                                 {"xlgr", "RUA DA ENTREGA"},
                                 {"nro", "5"},
                                 {"xbairro", "VILA"},
                                 {"cmun", "3550308"},
                                 {"xmun", "SAO PAULO"},
                                 {"uf", "SP"}});
         },
         [](const nfe::TNFe& n, const std::string& xml) {
             EXPECT_EQ(n.Transp.modFrete, 1);
             ASSERT_EQ(n.Transp.vol.size(), 1u);
             EXPECT_EQ(n.Transp.vol[0].lacres.size(), 1u);
             EXPECT_TRUE(contem(xml, "<entrega><CPF>12345678909</CPF>"));
             EXPECT_TRUE(contem(xml, "<veicTransp><placa>ABC1D23</placa>"));
         }},
        {"produto sem GTIN, quantidade com cinco casas, indTot vazio; PIS e COFINS não tributados",
         [](NotaEstagiada& n) {
             auto& it = n.reg("notas_item").campos;
             // With cean erased and a ceantrib given, both fields are expected to render as SEM
             // GTIN.
             it.erase("cean");
             it["ceantrib"] = "7891234567895";
             // Comma decimals: 1,23456 is expected as qCom 1.2346, rounded to four places, while
             // 16,2000324 keeps all seven places in vUnCom.
             it["qcom"] = "1,23456";
             it["qtrib"] = "1,23456";
             it["vuncom"] = "16,2000324";
             it["vuntrib"] = "16,2000324";
             // With indtot absent, the check expects indTot 0.
             it.erase("indtot");
             for (const char* t : {"PIS", "COFINS"}) {
                 auto& c = n.reg("notas_item_imp", {{"rotulo", t}}).campos;
                 // CST 04 for both PIS and COFINS selects the non-taxed groups, such as PISNT.
                 c = {{"id_item", "0"}, {"n_item", "1"}, {"rotulo", t}, {"ncst", "04"}, {"cst", "04"}};
             }
         },
         [](const nfe::TNFe& n, const std::string& xml) {
             const auto& p = n.Det[0].Prod;
             EXPECT_EQ(p.qCom, Decimal::parse("1.2346"));
             EXPECT_EQ(p.vUnCom, Decimal::parse("16.2000324"));
             EXPECT_EQ(p.indTot, 0);
             EXPECT_TRUE(contem(xml, "<cEAN>SEM GTIN</cEAN>"));
             EXPECT_TRUE(contem(xml, "<cEANTrib>SEM GTIN</cEANTrib>"));
             EXPECT_TRUE(contem(xml, "<vUnCom>16.2000324</vUnCom>"));
             EXPECT_TRUE(contem(xml, "<PISNT><CST>04</CST></PISNT>"));
         }},
        {"ICMS 20 com redução, ICMS 51 com diferimento; PIS e COFINS outras operações",
         [](NotaEstagiada& n) {
             // Item 1 becomes CST 20 with a 33.33% reduction: 13.33 is 20.00 less 33.33%, rounded.
             auto& a = n.reg("notas_item_imp", {{"rotulo", "ICMS"}}).campos;
             a["ncst"] = "20";
             a["cst"] = "20";
             a["predbc"] = "33.33";
             a["vbc"] = "13.33";
             a["vicms"] = "2.40";
             n.copiaItem(2);
             // Item 2 gets a CST 51 row: 20.00 at 18% gives 3.60 of operation ICMS, fully deferred
             // at 100%, leaving vicms 0.00.
             auto& b = n.reg("notas_item_imp", {{"rotulo", "ICMS"}, {"n_item", "2"}}).campos;
             b = {{"id_item", "0"},   {"n_item", "2"},     {"rotulo", "ICMS"}, {"ncst", "51"},
                  {"cst", "51"},      {"orig", "0"},       {"modbc", "3"},     {"vbc", "20.00"},
                  {"picms", "18.00"}, {"vicmsop", "3.60"}, {"pDif", "100.00"}, {"vicmsDif", "3.60"},
                  {"vicms", "0.00"}};
             // Item 2's PIS and COFINS take CST 49, which the check expects as the PISOutr group.
             for (const char* t : {"PIS", "COFINS"}) {
                 auto& c = n.reg("notas_item_imp", {{"rotulo", t}, {"n_item", "2"}}).campos;
                 c["ncst"] = "49";
                 c["cst"] = "49";
             }
         },
         [](const nfe::TNFe& n, const std::string& xml) {
             EXPECT_EQ(n.Det[0].Imposto.ICMS.pRedBC, Decimal::parse("33.33"));
             EXPECT_EQ(n.Det[1].Imposto.ICMS.pDif, Decimal::parse("100"));
             EXPECT_TRUE(contem(xml, "<ICMS20>"));
             EXPECT_TRUE(contem(xml, "<ICMS51>"));
             EXPECT_TRUE(contem(xml, "<PISOutr><CST>49</CST>"));
         }},
        {"veículo novo",
         [](NotaEstagiada& n) {
             n.reg("notas_item").campos["ncm"] = "87032310";
             const std::pair<const char*, const char*> campos[] = {
                 {"tpop", "1"},        {"chassi", "9BWZZZ377VT004251"},
                 {"ccor", "01"},       {"xcor", "BRANCO"},
                 {"pot", "110"},       {"cilin", "1600"},
                 {"pesol", "1100"},    {"pesob", "1200"},
                 {"nserie", "123"},    {"tpcomb", "16"},
                 {"nmotor", "MOT123"}, {"cmt", "1500"},
                 {"dist", "2500"},     {"anomod", "2024"},
                 {"anofab", "2024"},   {"tppint", "S"},
                 {"tpveic", "6"},      {"espveic", "1"},
                 {"vin", "N"},         {"condveic", "1"},
                 {"cmod", "123456"},   {"ccordenatran", "02"},
                 {"lota", "5"},        {"tprest", "0"}};
             // Vehicle fields are notas_obs rows for item 1 on ct_lin -115, one row per field,
             // with rotulo naming the field.
             for (const auto& [k, v] : campos)
                 n.add("notas_obs", {{"n_item", "1"}, {"ct_lin", "-115"}, {"rotulo", k}, {"texto", v}});
         },
         [](const nfe::TNFe& n, const std::string& xml) {
             EXPECT_EQ(n.Det[0].Prod.veicProd.chassi, "9BWZZZ377VT004251");
             EXPECT_EQ(n.Det[0].Prod.veicProd.anoMod, 2024);
             EXPECT_EQ(n.Det[0].Prod.veicProd.cilin, "1600");
             EXPECT_TRUE(contem(xml, "<veicProd><tpOp>1</tpOp><chassi>9BWZZZ377VT004251</chassi>"));
             // These rows feed only veicProd, so infAdProd stays empty.
             EXPECT_TRUE(n.Det[0].infAdProd.empty());
         }},
        {"exportação com drawback e local de embarque",
         [](NotaEstagiada& n) {
             // An export CFOP with a drawback number on the item. The recipient is foreign and
             // identified by idEstrangeiro.
             n.reg("notas_item").campos["cfop"] = "7101";
             n.reg("notas_item").campos["nDraw"] = "20240001234";
             n.reg("notas_cab", {{"rotulo_cab", "DEST"}}).campos = {{"rotulo_cab", "DEST"},
                                                                    {"idEstrangeiro", "AR-30712345678"},
                                                                    {"xnome", "IMPORTADORA DEL SUR SA"},
                                                                    {"indIeDest", "9"},
                                                                    {"xlgr", "AV CORRIENTES"},
                                                                    {"nro", "1234"},
                                                                    {"xbairro", "CENTRO"},
                                                                    {"cmun", "9999999"},
                                                                    {"xmun", "EXTERIOR"},
                                                                    {"uf", "EX"},
                                                                    {"cpais", "0639"},
                                                                    {"xpais", "ARGENTINA"}};
             // The EXPORTA row supplies the exit state and place, written as UFSaidaPais and
             // xLocExporta.
             n.add("notas_cab", {{"rotulo_cab", "EXPORTA"}, {"uf", "SP"}, {"xlgr", "PORTO DE SANTOS"}});
         },
         [](const nfe::TNFe& n, const std::string& xml) {
             EXPECT_EQ(n.Ide.idDest, 3);
             ASSERT_EQ(n.Det[0].Prod.detExport.size(), 1u);
             EXPECT_TRUE(contem(xml, "<detExport><nDraw>20240001234</nDraw></detExport>"));
             EXPECT_TRUE(contem(xml, "<exporta><UFSaidaPais>SP</UFSaidaPais><xLocExporta>PORTO DE SANTOS"));
             EXPECT_TRUE(contem(xml, "<idEstrangeiro>AR-30712345678</idEstrangeiro>"));
         }},
        {"ICMS monofásico de combustível (CST 02) com totais monofásicos",
         [](NotaEstagiada& n) {
             n.reg("notas_item").campos["ncm"] = "27101259";
             n.reg("notas_item").campos["ucom"] = "L";
             n.reg("notas_item").campos["utrib"] = "L";
             // CST 02 with quantity and ad rem rate: 2.0000 × 1.3721 = 2.7442, which rounds to
             // vIcmsMono 2.74.
             n.reg("notas_item_imp", {{"rotulo", "ICMS"}}).campos = {
                 {"id_item", "0"},      {"n_item", "1"},         {"rotulo", "ICMS"},
                 {"ncst", "02"},        {"cst", "02"},           {"orig", "0"},
                 {"qbcMono", "2.0000"}, {"adRemIcms", "1.3721"}, {"vIcmsMono", "2.74"}};
             for (auto [rot, txt] : std::initializer_list<std::pair<const char*, const char*>>{
                      {"cprodanp", "320102001"}, {"descanp", "GASOLINA C COMUM"}, {"ufcons", "SP"}})
                 n.add("notas_Item_Ref", {{"n_item", "1"},
                                          {"ct_lin", "1"},
                                          {"referencia", "[comb]"},
                                          {"rotulo", rot},
                                          {"texto", txt}});
             // The note-level ICMS fields are zeroed, and the mono totals are set to match the
             // single item.
             auto& t = n.reg("notas_totais").campos;
             t["vbc"] = "0";
             t["vicms"] = "0";
             t["qbcMono"] = "2.00";
             t["vIcmsMono"] = "2.74";
         },
         [](const nfe::TNFe& n, const std::string& xml) {
             EXPECT_EQ(n.Det[0].Imposto.ICMS.adRemICMS, Decimal::parse("1.3721"));
             EXPECT_TRUE(contem(xml, "<ICMS02>"));
             EXPECT_TRUE(contem(xml, "<vICMSMono>2.74</vICMSMono>"));
         }},
    };
    // An ASSERT inside this loop ends the whole test at the first failing case, so later cases do
    // not run.
    for (const auto& caso : casos) {
        // Labels every failure with the case name.
        SCOPED_TRACE(caso.nome);
        NotaEstagiada n;
        caso.ajusta(n);
        const std::string r = gera(n);
        ASSERT_EQ(r, "OK");
        ASSERT_EQ(m_motor->NotasFiscais().size(), 1u);
        const std::string assinado = assinaEValida();
        // The checks read the unsigned XML the engine kept; the signed copy is only validated.
        caso.confere(m_motor->NotasFiscais()[0], m_motor->XmlGerado());
    }
}

// Each case breaks one input the builder needs. The answer must start with "Erro:" and carry text
// after the prefix.
TEST_F(DbGerarNFe, BuildFailuresAnswerErro) {
    const std::pair<const char*, Ajusta> casos[] = {
        {"sem data de emissão",
         [](NotaEstagiada& n) {
             // With both emission fields gone, there is no date to build dhEmi from.
             n.reg("notas").campos.erase("dhEmi");
             n.reg("notas").campos.erase("demi");
         }},
        {"data de saída sem hora", [](NotaEstagiada& n) { n.reg("notas").campos["dsaient"] = "2024-05-11"; }},
        {"valor que não é número", [](NotaEstagiada& n) { n.reg("notas_item").campos["qcom"] = "1.234,5"; }},
        {"cUF vazio", [](NotaEstagiada& n) { n.reg("notas").campos.erase("cuf"); }},
        {"duplicata sem vencimento",
         [](NotaEstagiada& n) {
             // A duplicate without dvenc.
             n.add("notas_fat", {{"n_par", "1"}, {"ndup", "001"}, {"vdup", "20.00"}});
         }},
        {"medicamento sem registro na ANVISA",
         [](NotaEstagiada& n) {
             // The medicine marker row alone, with no cprodanvisa, is enough to fail.
             n.add("notas_Item_Ref", {{"n_item", "1"},
                                      {"ct_lin", "5"},
                                      {"referencia", "[med]"},
                                      {"rotulo", "SIM_MED_SIM"},
                                      {"texto", "SIM"}});
         }},
        {"item sem ICMS",
         [](NotaEstagiada& n) {
             // Leaves a goods item without ICMS. The service case instead replaces the ICMS row
             // with ISSQN.
             n.remove("notas_item_imp", {{"rotulo", "ICMS"}});
         }},
    };
    // These cases use EXPECT only, so every case runs and reports even after a failure.
    for (const auto& [nome, ajusta] : casos) {
        SCOPED_TRACE(nome);
        NotaEstagiada n;
        ajusta(n);
        const std::string r = gera(n);
        // rfind from position 0 can only match at the start, so this tests the prefix.
        EXPECT_EQ(r.rfind("Erro:", 0), 0u) << r;
        // A length above the five prefix characters means a message follows.
        EXPECT_GT(r.size(), 5u);
    }
}

TEST_F(DbGerarNFe, NoStagedInvoiceIsOkWithAnEmptyList) {
    std::string r;
    // A number and series with nothing staged.
    m_motor->GerarNFe_ZVK(NotaEstagiada::kCnpj, "55", 4242, 1, false, r);
    EXPECT_EQ(r, "OK");
    EXPECT_TRUE(m_motor->NotasFiscais().empty());
    EXPECT_TRUE(m_motor->XmlGerado().empty());
}

TEST_F(DbGerarNFe, SettingsReachTheNote) {
    m_nfe->CnpjCorrente = NotaEstagiada::kCnpj;
    // Ambiente 1 is expected as tpAmb 2, and DANFE Tipo 1 as tpImp 2, so the stored values are
    // mapped rather than copied.
    m_motor->Ini_WriteInteger("WebService", "Ambiente", 1);
    // Punctuated CNPJs and the phone number are expected in the XML as digits only.
    m_motor->Ini_WriteString("AutXmlXCtb", "cpfCnpjAutCtb", "98.765.432/0001-98");
    m_motor->Ini_WriteBool("Responsavel", "rtEnviarDados", true);
    m_motor->Ini_WriteString("Responsavel", "rtCNPJ", "55.444.333/0001-22");
    m_motor->Ini_WriteString("Responsavel", "rtNome", "Suporte Fiscal");
    m_motor->Ini_WriteString("Responsavel", "rtEmail", "fiscal@suporte.com.br");
    m_motor->Ini_WriteString("Responsavel", "rtFone", "(11) 4000-1000");
    m_motor->Ini_WriteInteger("DANFE", "Tipo", 1);
    // Reads the configuration again so the values written above reach the engine before the build.
    m_motor->LerConfiguracao(NotaEstagiada::kCnpj, "", m_inst->home() / "NFE",
                             m_inst->home() / "NFE" / "mes");
    // The default staged invoice, built, signed and validated under these settings.
    ASSERT_EQ(gera(NotaEstagiada()), "OK");
    assinaEValida();
    const auto& n = m_motor->NotasFiscais().at(0);
    EXPECT_EQ(n.Ide.tpAmb, 2);
    EXPECT_EQ(n.Ide.tpImp, 2);
    const std::string& xml = m_motor->XmlGerado();
    EXPECT_TRUE(contem(xml, "<autXML><CNPJ>98765432000198</CNPJ></autXML>"));
    EXPECT_TRUE(contem(xml, "<infRespTec><CNPJ>55444333000122</CNPJ><xContato>Suporte Fiscal</xContato>"));
    EXPECT_TRUE(contem(xml, "<fone>1140001000</fone>"));
    // With tpAmb 2, the XML also carries the homologation notice text.
    EXPECT_TRUE(contem(xml, "NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL"));
}

} // namespace
