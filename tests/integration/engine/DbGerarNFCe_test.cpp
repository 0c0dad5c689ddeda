// The NFC-e builder from staged rows on a real NF-e database: a consumer sale of Rio Grande do Sul staged as
// the request reader leaves it, changed case by case, built, signed with a generated company certificate
// and validated against the official schema.
#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/MotorTeste.h"
#include "engine/NotaEstagiada.h"
#include "infra/crypto/Pkcs12Bundle.h"
#include "infra/crypto/TestCertificates.h"
#include "nfe/AssinadorNFe.h"
#include "nfe/ValidadorNFe.h"

using namespace kestrova;
using test::NotaEstagiada;

namespace {

// Built once per process and shared by every test here: a test certificate authority, a company
// certificate issued to NotaEstagiada::kCnpj, that certificate loaded back from its PKCS#12 form
// with the password "teste", a signer over it and a schema validator. Members are initialised in
// declaration order, and each one uses the one above it, so the order of these fields must stay as
// it is.
struct Assinatura {
    crypto::TestCertificateAuthority ca{"Kestrova Test CA"};
    crypto::IssuedCertificate empresa = ca.issueCompany("EMPRESA MODELO DE TESTES LTDA", NotaEstagiada::kCnpj);
    crypto::Pkcs12Bundle certificado = crypto::Pkcs12Bundle::load(empresa.pfx("teste"), "teste");
    nfe::AssinadorNFe assinador{certificado};
    nfe::ValidadorNFe validador{std::filesystem::path(KESTROVA_SCHEMAS_DIR) / "PL_009p_NT2024_003_v1.03"};
    // A function-local static, so certificate generation and schema loading happen on the first
    // call only, not once per case.
    static Assinatura& get() {
        static Assinatura a;
        return a;
    }
};

// 2024-05-10 09:08:07 UTC.
std::chrono::system_clock::time_point agoraFixo() {
    // Adds the time of day to midnight of 2024-05-10. The off-line case checks that dhCont carries
    // this date with hour, minute and second all zero.
    return std::chrono::sys_days{std::chrono::year{2024} / 5 / 10} + std::chrono::hours(9) +
           std::chrono::minutes(8) + std::chrono::seconds(7);
}

// Plain substring search, so the XML checks depend on the exact tag text and number format, e.g.
// "<vTroco>5.00</vTroco>".
bool contem(const std::string& xml, const std::string& trecho) {
    return xml.find(trecho) != std::string::npos;
}

// A cash sale to a consumer identified by CPF, in Porto Alegre.
NotaEstagiada nfceEstagiada() {
    // Starts from the default staged note and turns it into a model 65 note for state code 43 and
    // municipality 4314902.
    NotaEstagiada n;
    auto& nota = n.reg("notas").campos;
    nota["mod"] = "65";
    nota["cuf"] = "43";
    nota["cmunfg"] = "4314902";
    // The issuer and the consumer header rows are picked by rotulo_cab, and both get the same city
    // and state.
    for (const char* rotulo : {"EMIT", "DEST"}) {
        auto& c = n.reg("notas_cab", {{"rotulo_cab", rotulo}}).campos;
        c["cmun"] = "4314902";
        c["xmun"] = "PORTO ALEGRE";
        c["uf"] = "RS";
    }
    // Payment and transport rows are removed, so the payment groups come only from the notas_fat
    // rows. The single cash row of 20.00 is what the first case expects as tPag 01 and vPag 20.00.
    n.remove("notas_pag");
    n.remove("notas_transp");
    n.add("notas_fat", {{"n_par", "1"}, {"ndup", "PGT-NFCE-DINHEIRO"}, {"vdup", "20.00"}});
    return n;
}

// Turns item 1 into a fuel item. It sets the CFOP, adds ten "[comb]" reference rows with ct_lin 1,
// and stages an ICMS row with CST 60. The cases show the fuel group is built for CFOP 5656 and
// left out for 5102, even with the same rows.
void adicionaCombustivel(NotaEstagiada& n, const std::string& cfop) {
    n.reg("notas_item").campos["cfop"] = cfop;
    // Labels are staged as the request reader leaves them: in lower case.
    for (const auto& [rot, txt] : std::vector<std::pair<const char*, const char*>>{{"cprodanp", "320102001"},
                                                                                  {"descanp", "GASOLINA C COMUM"},
                                                                                  {"ufcons", "RS"},
                                                                                  {"nbomba", "2"},
                                                                                  {"nbico", "3"},
                                                                                  {"ntanque", "1"},
                                                                                  {"vencini", "1000.500"},
                                                                                  {"vencfin", "1010.500"},
                                                                                  {"codif", "123"},
                                                                                  {"qtemp", "5"}})
        n.add("notas_Item_Ref",
              {{"n_item", "1"}, {"ct_lin", "1"}, {"referencia", "[comb]"}, {"rotulo", rot}, {"texto", txt}});
    // Assigning the whole field map drops every field the default ICMS row had. Only these six
    // remain.
    n.reg("notas_item_imp", {{"rotulo", "ICMS"}}).campos = {
        {"id_item", "0"}, {"n_item", "1"}, {"rotulo", "ICMS"}, {"ncst", "60"}, {"cst", "60"}, {"orig", "0"}};
}

// Each test gets a fresh installation from MotorTeste. SetUp pins the builder's clock and loads
// the company configuration before any case runs.
class DbGerarNFCe : public test::MotorTeste {
protected:
    void SetUp() override {
        test::MotorTeste::SetUp();
        // MotorTeste skips when no Firebird target is available. Returning here keeps the rest of
        // SetUp from using a builder that was never made.
        if (IsSkipped()) return;
        m_motor->Agora = &agoraFixo;
        carrega();
    }

    // Reads the configuration of kCnpj with the NFC-e folders under the installation home. It is
    // called again after ini settings change, because the builder only sees them after a reload.
    void carrega() {
        m_motor->LerConfiguracao(NotaEstagiada::kCnpj, "", m_inst->home() / "NFC-E",
                                 m_inst->home() / "NFC-E" / "mes");
    }

    // Stages the note, runs the NFC-e builder with the fixed number and series, then deletes the
    // staged rows and commits before returning the builder's answer. This means each case starts
    // with no rows under that number.
    std::string gera(const NotaEstagiada& n, bool contingencia = false) {
        const long long id = n.grava(*m_nfe);
        std::string resultado;
        m_motor->GerarNFCe_ZVK(NotaEstagiada::kCnpj, "65", NotaEstagiada::kNumero, NotaEstagiada::kSerie,
                               contingencia, resultado);
        apaga(id);
        return resultado;
    }

    // Deletes the note's rows from every table a staged note can use, matching them by id. The
    // commit makes the deletion visible to the next staging.
    void apaga(long long id) {
        for (const char* t : {"notas", "notas_cab", "notas_item", "notas_item_imp", "notas_item_ii", "notas_totais",
                              "notas_transp", "notas_fat", "notas_pag", "notas_obs", "notas_Item_Ref"})
            m_nfe->DeleteRegistro(t, data::Condicao("id_Nota = ?", {id}));
        m_nfe->dtmNFECommit();
    }

    // Signs the XML the builder produced last and validates the signed text against the schema. On
    // failure it prints the validator's message together with the unsigned XML.
    void assinaEValida() {
        auto& a = Assinatura::get();
        const std::string assinado = a.assinador.assinarNFe(m_motor->XmlGerado());
        const auto r = a.validador.validarNFe(assinado);
        EXPECT_TRUE(r.valido) << r.mensagem() << "\n" << m_motor->XmlGerado();
    }
};

// One NFC-e case: a name, a change to the standard staged note, checks on the built note and its
// XML, and whether to build in off-line contingency.
struct Caso {
    const char* nome;
    std::function<void(NotaEstagiada&)> ajusta;
    std::function<void(const nfe::TNFe&, const std::string& xml)> confere;
    bool contingencia = false;
};

// For each case, builds a fresh note with nfceEstagiada, applies the case's change and expects
// "OK" with exactly one built note. It then runs the case's checks, signs and validates the XML,
// and checks that the emission form follows the contingency flag.
TEST_F(DbGerarNFCe, ConsumerSalesAreSchemaValid) {
    const Caso casos[] = {
        {"dinheiro, consumidor com CPF", [](NotaEstagiada&) {},
         [](const nfe::TNFe& n, const std::string& xml) {
             EXPECT_EQ(n.Ide.mod, 65);
             EXPECT_EQ(n.Ide.tpImp, 4);
             EXPECT_EQ(n.Ide.tpEmis, 1);
             EXPECT_TRUE(n.Ide.dhCont.vazia());
             EXPECT_EQ(n.Ide.idDest, 1);
             EXPECT_EQ(n.Ide.indFinal, 1);
             EXPECT_EQ(n.Ide.indPres, 1);
             EXPECT_TRUE(n.Ide.dhSaiEnt.vazia());
             EXPECT_EQ(n.Ide.dhEmi.hora(), 14); // DHEMI staged: no status receipt time
             EXPECT_EQ(n.Dest.CNPJCPF, "12345678909");
             EXPECT_EQ(n.Dest.indIEDest, 9);
             EXPECT_TRUE(n.Dest.IE.empty());
             EXPECT_TRUE(contem(xml, "<modFrete>9</modFrete>"));
             EXPECT_FALSE(contem(xml, "<vol>"));
             EXPECT_FALSE(contem(xml, "<cobr>"));
             EXPECT_TRUE(contem(xml, "<detPag><indPag>0</indPag><tPag>01</tPag><vPag>20.00</vPag></detPag>"));
             EXPECT_FALSE(contem(xml, "<vTroco>"));
             // In the access key the first two digits are the state code and digits 20–21 are the
             // model, after 2 state + 4 year-month + 14 CNPJ digits.
             EXPECT_EQ(n.chave.substr(0, 2), "43");
             EXPECT_EQ(n.chave.substr(20, 2), "65");
         }},
        {"cartão de crédito com credenciadora e bandeira, troco em minúsculas",
         [](NotaEstagiada& n) {
             n.remove("notas_fat");
             n.add("notas_fat", {{"n_par", "2"},
                                 {"ndup", "pgt-nfce-credito"},
                                 {"vdup", "15.00"},
                                 {"nFat", "01.027.058/0001-91"},
                                 {"vfat", "AUT123456"}});
             n.add("notas_fat", {{"n_par", "3"}, {"ndup", "PGT-NFCE-DINHEIRO"}, {"vdup", "10.00"}});
             // Credit 15.00 plus cash 10.00 minus change 5 gives 20. The change row, staged in
             // lower case, becomes vTroco and not a third payment group, so only two detPag are
             // expected.
             n.add("notas_fat", {{"n_par", "4"}, {"ndup", "troco"}, {"vdup", "5"}});
         },
         [](const nfe::TNFe& n, const std::string& xml) {
             ASSERT_EQ(n.pag.detPag.size(), 2u);
             const auto& cartao = n.pag.detPag[0];
             EXPECT_EQ(cartao.tPag, "03");
             ASSERT_TRUE(cartao.card.tpIntegra.has_value());
             EXPECT_EQ(*cartao.card.tpIntegra, 1);
             // The accreditor CNPJ is staged with punctuation and expected as 14 digits only.
             EXPECT_EQ(cartao.card.CNPJ, "01027058000191");
             EXPECT_EQ(cartao.card.cAut, "AUT123456");
             EXPECT_EQ(cartao.card.tBand, "02");
             EXPECT_EQ(n.pag.vTroco.format(2, 2), "5.00");
             EXPECT_TRUE(contem(xml, "<vTroco>5.00</vTroco>"));
         }},
        {"débito sem credenciadora; bandeira fora da tabela não conta sem ela",
         [](NotaEstagiada& n) {
             n.remove("notas_fat");
             // With no accreditor CNPJ the card gets tpIntegra 2 and no brand. With one, as in the
             // credit case, it gets tpIntegra 1 and n_par shows up as the brand (2 gives "02", 30
             // gives "99" in the next case).
             n.add("notas_fat", {{"n_par", "30"}, {"ndup", "PGT-NFCE-DEBITO"}, {"vdup", "20.00"}});
         },
         [](const nfe::TNFe& n, const std::string&) {
             ASSERT_EQ(n.pag.detPag.size(), 1u);
             EXPECT_EQ(n.pag.detPag[0].tPag, "04");
             EXPECT_EQ(n.pag.detPag[0].card.tpIntegra.value_or(0), 2);
             EXPECT_TRUE(n.pag.detPag[0].card.CNPJ.empty());
             EXPECT_TRUE(n.pag.detPag[0].card.tBand.empty());
         }},
        {"bandeira 30 com credenciadora dá 99",
         [](NotaEstagiada& n) {
             n.remove("notas_fat");
             n.add("notas_fat",
                   {{"n_par", "30"}, {"ndup", "PGT-NFCE-CREDITO"}, {"vdup", "20.00"}, {"nFat", "01027058000191"},
                    {"vfat", "X1"}});
         },
         [](const nfe::TNFe& n, const std::string&) { EXPECT_EQ(n.pag.detPag.at(0).card.tBand, "99"); }},
        {"crediário da loja, outros e código desconhecido",
         [](NotaEstagiada& n) {
             n.remove("notas_fat");
             n.add("notas_fat", {{"n_par", "1"}, {"ndup", "PGT-NFCE-CREDLOJA"}, {"vdup", "10.00"}});
             n.add("notas_fat", {{"n_par", "2"}, {"ndup", "PGT-NFCE-OUTROS"}, {"vdup", "5.00"}});
             // An unknown payment code is expected to fall back to cash, tPag 01.
             n.add("notas_fat", {{"n_par", "3"}, {"ndup", "VALE-PRESENTE"}, {"vdup", "5.00"}});
         },
         [](const nfe::TNFe& n, const std::string&) {
             ASSERT_EQ(n.pag.detPag.size(), 3u);
             // The store-credit payment gets indPag 1 and tPag 05, while "OTHERS" gets 99 with its
             // fixed description.
             EXPECT_EQ(n.pag.detPag[0].indPag.value_or(-1), 1);
             EXPECT_EQ(n.pag.detPag[0].tPag, "05");
             EXPECT_EQ(n.pag.detPag[1].tPag, "99");
             EXPECT_EQ(n.pag.detPag[1].xPag, "Outros pagamentos");
             EXPECT_EQ(n.pag.detPag[2].tPag, "01");
         }},
        {"sem consumidor", [](NotaEstagiada& n) { n.remove("notas_cab", {{"rotulo_cab", "DEST"}}); },
         [](const nfe::TNFe&, const std::string& xml) { EXPECT_FALSE(contem(xml, "<dest>")); }},
        {"estrangeiro sem número, bairro e país",
         [](NotaEstagiada& n) {
             // A foreign consumer with no number, neighbourhood or country. The expectations show
             // "." for the number, "Centro" for the neighbourhood and country 1058, and no CPF.
             auto& d = n.reg("notas_cab", {{"rotulo_cab", "DEST"}}).campos;
             d["idEstrangeiro"] = "AB1234567";
             d.erase("nro");
             d.erase("xbairro");
             d.erase("cpais");
             d.erase("xpais");
         },
         [](const nfe::TNFe& n, const std::string& xml) {
             EXPECT_EQ(n.Dest.idEstrangeiro, "AB1234567");
             EXPECT_TRUE(n.Dest.CNPJCPF.empty());
             EXPECT_EQ(n.Dest.EnderDest.nro, ".");
             EXPECT_EQ(n.Dest.EnderDest.xBairro, "Centro");
             EXPECT_EQ(n.Dest.EnderDest.cPais, 1058);
             EXPECT_FALSE(contem(xml, "<CPF>12345678909</CPF>"));
         }},
        {"combustível: CFOP 5656 com [comb] tem o grupo e o encerrante",
         [](NotaEstagiada& n) { adicionaCombustivel(n, "5656"); },
         [](const nfe::TNFe& n, const std::string& xml) {
             const auto& c = n.Det.at(0).Prod.comb;
             EXPECT_EQ(c.cProdANP, 320102001);
             EXPECT_EQ(c.encerrante.nBico, 3);
             EXPECT_EQ(c.encerrante.nBomba, 2);
             EXPECT_EQ(c.encerrante.nTanque, 1);
             EXPECT_TRUE(c.CODIF.empty());
             // CODIF and qTemp are staged for the fuel item but expected empty and zero in the
             // built note.
             EXPECT_TRUE(c.qTemp.isZero());
             EXPECT_TRUE(contem(xml, "<vEncIni>1000.500</vEncIni>"));
             EXPECT_TRUE(contem(xml, "<CST>60</CST>"));
         }},
        {"combustível com CFOP 5102 não tem o grupo", [](NotaEstagiada& n) { adicionaCombustivel(n, "5102"); },
         [](const nfe::TNFe& n, const std::string& xml) {
             EXPECT_EQ(n.Det.at(0).Prod.comb.cProdANP, 0);
             EXPECT_FALSE(contem(xml, "<comb>"));
         }},
        {"desconto no item e no total",
         [](NotaEstagiada& n) {
             n.reg("notas_item").campos["vdesc"] = "2.00";
             n.reg("notas_totais").campos["vdesc"] = "2.00";
             n.reg("notas_totais").campos["vnf"] = "18.00";
             n.reg("notas_fat").campos["vdup"] = "18.00";
         },
         [](const nfe::TNFe&, const std::string& xml) {
             EXPECT_TRUE(contem(xml, "<vDesc>2.00</vDesc>"));
             EXPECT_TRUE(contem(xml, "<vNF>18.00</vNF>"));
         }},
        {"Simples Nacional, CSOSN 500 com ST retida: ICMS efetivo",
         [](NotaEstagiada& n) {
             // Issuer regime crt 1 with CSOSN 500. pST is staged as 18 but expected zero, and the
             // retained base of 20 is expected to show up as vBCEfet 20.00.
             n.reg("notas_cab", {{"rotulo_cab", "EMIT"}}).campos["crt"] = "1";
             n.reg("notas_item_imp", {{"rotulo", "ICMS"}}).campos = {
                 {"id_item", "0"},      {"n_item", "1"},    {"rotulo", "ICMS"},       {"ncst", "500"},
                 {"orig", "0"},         {"vbcstret", "20"}, {"pst", "18"},            {"vicmsstret", "3.60"}};
         },
         [](const nfe::TNFe& n, const std::string& xml) {
             EXPECT_EQ(n.Det.at(0).Imposto.ICMS.CSOSN, "500");
             EXPECT_TRUE(n.Det.at(0).Imposto.ICMS.pST.isZero());
             EXPECT_TRUE(contem(xml, "<vBCEfet>20.00</vBCEfet>"));
         }},
        {"contingência off line", [](NotaEstagiada&) {},
         [](const nfe::TNFe& n, const std::string& xml) {
             EXPECT_EQ(n.Ide.tpEmis, 9);
             EXPECT_EQ(n.Ide.dhCont.data(), nfe::Data(2024, 5, 10));
             EXPECT_EQ(n.Ide.dhCont.hora() + n.Ide.dhCont.minuto() + n.Ide.dhCont.segundo(), 0);
             EXPECT_EQ(n.Ide.xJust, "Serviço de internet não funciando ou serviço fora de operação");
             // Position 34 of the access key, after 2+4+14+2 digits and 3 series + 9 number
             // digits, is the emission type. Off line gives 9.
             EXPECT_EQ(n.chave.substr(34, 1), "9");
             EXPECT_TRUE(contem(xml, "<tpEmis>9</tpEmis>"));
         },
         true},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        NotaEstagiada n = nfceEstagiada();
        caso.ajusta(n);
        ASSERT_EQ(gera(n, caso.contingencia), "OK");
        ASSERT_EQ(m_motor->NotasFiscais().size(), 1u);
        caso.confere(m_motor->NotasFiscais().front(), m_motor->XmlGerado());
        assinaEValida();
        EXPECT_EQ(m_motor->Configuracao().Forma,
                  caso.contingencia ? FormaEmissao::teOffLine : FormaEmissao::teNormal);
    }
}

// Cases the NFC-e builder answers with an error text and no built note.
TEST_F(DbGerarNFCe, StatesModelsAndCodesItRefuses) {
    struct Recusa {
        const char* nome;
        std::function<void(NotaEstagiada&)> ajusta;
        std::string esperado; // the whole answer, or its beginning when it ends with "*"
    };
    const Recusa casos[] = {
        {"São Paulo não emite NFC-e aqui", [](NotaEstagiada& n) { n.reg("notas").campos["cuf"] = "35"; },
         "Erro: Unidade da Federação não configurado para emitir NFC-E"},
        {"CST 15 não existe na NFC-e",
         [](NotaEstagiada& n) {
             n.reg("notas_item_imp", {{"rotulo", "ICMS"}}).campos["ncst"] = "15";
         },
         "Erro:item 1: CST de ICMS 15 não é aceito na NFC-e"},
    };
    // The answer is compared whole, and the note list must stay empty after a refusal.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        NotaEstagiada n = nfceEstagiada();
        c.ajusta(n);
        EXPECT_EQ(gera(n), c.esperado);
        EXPECT_TRUE(m_motor->NotasFiscais().empty());
    }
    // A staged NF-e is not built by the NFC-e builder.
    NotaEstagiada nfe = nfceEstagiada();
    // A model 55 note passed to the NFC-e builder with model "55" still gets "OK", but nothing is
    // built.
    nfe.reg("notas").campos["mod"] = "55";
    const long long id = nfe.grava(*m_nfe);
    std::string r;
    m_motor->GerarNFCe_ZVK(NotaEstagiada::kCnpj, "55", NotaEstagiada::kNumero, NotaEstagiada::kSerie, false, r);
    EXPECT_EQ(r, "OK");
    EXPECT_TRUE(m_motor->NotasFiscais().empty());
    m_nfe->DeleteRegistro("notas", data::Condicao("id_Nota = ?", {id}));
    m_nfe->dtmNFECommit();
}

TEST_F(DbGerarNFCe, HomologationNamesItem1AsTheStandardAsks) {
    // The company is set before the ini writes, and carrega reloads so the builder sees them. With
    // Ambiente 1 here the built note is expected to carry tpAmb 2.
    m_nfe->CnpjCorrente = NotaEstagiada::kCnpj;
    m_motor->Ini_WriteInteger("WebService", "Ambiente", 1);
    m_motor->Ini_WriteString("WebService", "UF", "RS");
    carrega();
    NotaEstagiada n = nfceEstagiada();
    // A second item lets the test show that only item 1's description is replaced by the
    // homologation text.
    n.copiaItem(2);
    ASSERT_EQ(gera(n), "OK");
    const std::string& xml = m_motor->XmlGerado();
    EXPECT_TRUE(contem(xml, "<xProd>NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL</xProd>"));
    EXPECT_TRUE(contem(xml, "<xProd>CAMISETA DE ALGODAO</xProd>")); // item 2 keeps its own
    EXPECT_EQ(m_motor->NotasFiscais().front().Ide.tpAmb, 2);
}

// The consultation text belongs to an NFC-e only: for the note the builder left (here stored as its
// authorized file, signed) an NF-e gets an empty text and its row is left as it was; an NFC-e gets the four
// lines, and its row the text and where it stands with SEFAZ ("T" off line without protocol, with the
// company's record of off-line issuing; "F" on line).
TEST_F(DbGerarNFCe, ConsultationTextOnlyForAnNFCeAndStoredWithItsMark) {
    // One consultation-text case: whether the note is an NFC-e, whether it is built off line, and
    // the expected last text line, row mark and company off-line record.
    struct Caso {
        const char* nome;
        bool nfce, contingencia;
        std::string fim, marca, registroOffLine; // last line of the text, em_contigencia, tem_NFCE_emit_cont
    };
    const Caso casos[] = {
        {"NF-e: nenhum texto, nada gravado", false, false, "", "X", "NAO"},
        {"NFC-e normal", true, false, "CONTINGENCIA:NAO", "F", "NAO"},
        {"NFC-e off line", true, true, "CONTINGENCIA:SIM", "T", "SIM"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // The NF-e case uses the unchanged default note and the NF-e builder.
        const NotaEstagiada n = c.nfce ? nfceEstagiada() : NotaEstagiada();
        const long long id = n.grava(*m_nfe);
        std::string resultado;
        if (c.nfce)
            m_motor->GerarNFCe_ZVK(NotaEstagiada::kCnpj, "65", NotaEstagiada::kNumero, NotaEstagiada::kSerie,
                                   c.contingencia, resultado);
        else
            m_motor->GerarNFe_ZVK(NotaEstagiada::kCnpj, "55", NotaEstagiada::kNumero, NotaEstagiada::kSerie, false,
                                  resultado);
        ASSERT_EQ(resultado, "OK");
        ASSERT_EQ(m_motor->NotasFiscais().size(), 1u);
        const std::string chave = m_motor->NotasFiscais().front().chave;
        // Puts known values in the row and resets the company record, then commits. Any change
        // Gerar_o_hash_NFCE makes to them can then be seen, and so can its absence.
        m_nfe->UPDATEFILE("notas",
                          data::Atribuicoes::Valor("chaveNFE", chave).E("memo_nfe", "antes").E("em_contigencia", "X"),
                          data::Condicao::Igual("id_Nota", id));
        m_nfe->Grava_Valor_Referencia(NotaEstagiada::kCnpj, "tem_NFCE_emit_cont", "NAO");
        ASSERT_TRUE(m_nfe->dtmNFECommit());
        // Stores the signed XML where the builder looks for the authorized file of this key.
        const auto arquivo = m_motor->ArquivoAutorizado(chave);
        std::filesystem::create_directories(arquivo.parent_path());
        std::ofstream(arquivo, std::ios::binary) << Assinatura::get().assinador.assinarNFe(m_motor->XmlGerado());

        // Preset to a non-empty value, so the NF-e case shows the routine clears the text rather
        // than leaving it alone.
        std::string texto = "sujo";
        m_motor->Gerar_o_hash_NFCE(true, chave, texto);
        const auto linha = m_nfe->Seleciona("notas", data::Condicao::Igual("id_Nota", id));
        ASSERT_FALSE(linha.Fim());
        if (c.fim.empty()) {
            EXPECT_EQ(texto, "");
            EXPECT_EQ(linha.Texto("memo_nfe"), "antes");
        } else {
            // The NFC-e text starts with the search-URL line, and its lines are separated by "\r".
            // The last line holds the contingency flag, and the row's memo gets the same text.
            EXPECT_EQ(texto.rfind("LINHA_URL_PESQUISA:", 0), 0u) << texto;
            EXPECT_NE(texto.find("\rURL_ESTADO:"), std::string::npos) << texto;
            EXPECT_NE(texto.find("\rDHRECEBIMENTO:"), std::string::npos) << texto;
            EXPECT_EQ(texto.substr(texto.rfind('\r') + 1), c.fim) << texto;
            EXPECT_EQ(linha.Texto("memo_nfe"), texto);
        }
        EXPECT_EQ(linha.Texto("em_contigencia"), c.marca);
        EXPECT_EQ(m_nfe->Busca_Valor_Referencia(NotaEstagiada::kCnpj, "tem_NFCE_emit_cont"), c.registroOffLine);
        // Deletes the rows and the authorized file, so the next case cannot find this note's file.
        apaga(id);
        std::filesystem::remove(arquivo);
    }
}

} // namespace
