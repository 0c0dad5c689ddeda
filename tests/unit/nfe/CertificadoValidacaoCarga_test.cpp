// Certificate facts, schema errors named by field, and stored notes read back.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "AmbienteNFe.h"
#include "infra/crypto/CryptoError.h"
#include "nfe/ChaveAcesso.h"
#include "nfe/GeradorXml.h"
#include "nfe/NotaArmazenada.h"

using namespace kestrova;
using namespace kestrova::nfe;
using namespace kestrova::nfe::teste;

TEST(CertificadoA1, FactsFromSubjectAndPfxVariants) {
    Ambiente& a = Ambiente::get();
    // Validity starts 24 hours in the past so the certificate is already in force when the test
    // reads the clock, and ends 30 days (720 hours) after issue.
    const auto validade = crypto::CertificateValidity{std::chrono::hours(-24), std::chrono::hours(24 * 30)};
    const auto emitido = a.ca.issueCompany("LOJA ALFA LTDA", "12ABC34501DE35", validade);
    struct Caso {
        const char* nome;
        bool cadeia, legado;
    } casos[] = {{"moderno", false, false}, {"com_cadeia", true, false}, {"legado_rc2", true, true}};
    // Each packaging of the same issued certificate must load to the same facts: without chain,
    // with chain, and with chain under the legacy RC2 encryption.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const auto cert = crypto::Pkcs12Bundle::load(emitido.pfx("segredo", c.cadeia, c.legado), "segredo");
        EXPECT_EQ(cert.info().cnpj, "12ABC34501DE35");
        EXPECT_EQ(cert.info().holderName, "LOJA ALFA LTDA");
        // The serial text must come out in whole pairs of characters and never empty.
        EXPECT_EQ(cert.info().serialNumber.size() % 2, 0u);
        EXPECT_FALSE(cert.info().serialNumber.empty());
        // Days left are whole hours between notAfter and now, divided by 24. A moment after issue
        // the gap is just under 720 hours, which truncates to 719, and 719 / 24 gives 29. The
        // 28..30 window allows for slow runs and clock skew.
        const auto dias = std::chrono::duration_cast<std::chrono::hours>(cert.info().notAfter -
                                                                         std::chrono::system_clock::now())
                              .count() /
                          24;
        EXPECT_GE(dias, 28);
        EXPECT_LE(dias, 30);
        // The PEM chain is present exactly when the PFX was built with the chain.
        EXPECT_EQ(cert.chainPem().empty(), !c.cadeia);
        // Whatever the PFX carries, the signature has one X509Certificate: the schema takes one.
        TNFe nota = notaBase();
        const std::string assinado = AssinadorNFe(cert).assinarNFe(GeradorXml().gerar(nota));
        // find equals rfind only when the tag appears at most once. The schema check on the next
        // line rules out zero.
        EXPECT_EQ(assinado.find("<X509Certificate>"), assinado.rfind("<X509Certificate>"));
        EXPECT_TRUE(a.validador.validarNFe(assinado).valido);
    }
    // The CNPJ also comes from the ICP-Brasil otherName when the CN does not carry it.
    EXPECT_EQ(crypto::readCertificateInfo(emitido.certificatePem).cnpj, "12ABC34501DE35");
    // A wrong password must raise CryptoError naming the cause, and the message must not echo the
    // password that was tried.
    try {
        crypto::Pkcs12Bundle::load(emitido.pfx("segredo"), "senha-errada-123");
        FAIL() << "aceitou a senha errada";
    } catch (const crypto::CryptoError& e) {
        const std::string msg = e.what();
        EXPECT_NE(msg.find("senha do certificado incorreta"), std::string::npos);
        EXPECT_EQ(msg.find("senha-errada-123"), std::string::npos);
    }
    // Bytes that are not a PFX at all also end in CryptoError rather than some other exception
    // type.
    EXPECT_THROW(crypto::Pkcs12Bundle::load("nao sou um pfx", "x"), crypto::CryptoError);
}

// Each case breaks one field of the base note, then generates, signs and validates it. The first
// schema error must carry that field's path, and the full message must contain it too.
TEST(ValidadorNFe, ErrorsNameTheOffendingField) {
    Ambiente& a = Ambiente::get();
    struct Caso {
        const char* nome;
        void (*ajuste)(TNFe&);
        const char* caminho;
    } casos[] = {
        {"gtin_invalido", [](TNFe& n) { n.Det[0].Prod.cEAN = "123"; }, "NFe/infNFe/det/prod/cEAN"},
        {"segundo_item",
         [](TNFe& n) {
             // Schema paths number repeated elements from 1 and leave the index off the first one.
             // A fault in the second item must therefore read det[2], while faults in the first
             // item read plain det.
             n.Det.push_back(itemBase(2));
             n.Det[1].Prod.NCM = "6109";
         },
         "NFe/infNFe/det[2]/prod/NCM"},
        {"nome_vazio", [](TNFe& n) { n.Emit.xNome = "   "; }, "NFe/infNFe/emit/xNome"},
        {"fora_do_alfabeto", [](TNFe& n) { n.Det[0].Prod.xProd = "CAMISETA “PREMIUM”"; },
         "NFe/infNFe/det/prod/xProd"},
        {"uf_desconhecida", [](TNFe& n) { n.Emit.EnderEmit.UF = "XX"; }, "NFe/infNFe/emit/enderEmit/UF"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        TNFe nota = notaBase();
        c.ajuste(nota);
        // The note is signed before validation because the schema demands the Signature (see the
        // unsigned check below). That way each failure here comes only from the altered field.
        const auto r = a.validador.validarNFe(a.assinador.assinarNFe(GeradorXml().gerar(nota)));
        ASSERT_FALSE(r.valido);
        EXPECT_EQ(r.erros.front().path, c.caminho) << r.mensagem();
        EXPECT_NE(r.mensagem().find(c.caminho), std::string::npos);
    }
    // Unsigned note: the schema wants the Signature.
    TNFe nota = notaBase();
    EXPECT_FALSE(a.validador.validarNFe(GeradorXml().gerar(nota)).valido);
    // A schema folder without the file is a clear error.
    ValidadorNFe semPasta("/nao/existe");
    EXPECT_THROW(semPasta.validarNFe("<NFe/>"), std::exception);
}

TEST(GeradorXml, WriterRulesAndErrors) {
    TNFe nota = notaBase();
    // A cNF of zero makes the writer choose a code. After gerar the note holds a nonzero cNF, its
    // key, and a cDV equal to the key's last character.
    nota.Ide.cNF = 0;
    nota.Det[0].Prod.qCom = Decimal::parse("1,23456");
    nota.Det[0].Prod.vUnCom = Decimal::parse("0,123456789");
    nota.Det[0].infAdProd = "  ";
    const std::string xml = GeradorXml().gerar(nota);
    EXPECT_NE(nota.Ide.cNF, 0);
    // Subtracting '0' turns the final key character into its digit, so '7' becomes 7.
    EXPECT_EQ(nota.Ide.cDV, nota.chave.back() - '0');
    // Quantities are rounded to four places (1,23456 becomes 1.2346), while the unit value keeps
    // all nine decimals.
    EXPECT_NE(xml.find("<qCom>1.2346</qCom><vUnCom>0.123456789</vUnCom>"), std::string::npos);
    // Text made only of spaces counts as empty, so the optional infAdProd element is left out.
    EXPECT_EQ(xml.find("infAdProd"), std::string::npos);
    EXPECT_GT(xml.find("<vFrete>"), xml.find("<total>")); // zero optional values stay out of prod
    EXPECT_EQ(xml.find("<cobr>"), std::string::npos);
    EXPECT_EQ(xml.find("<retirada>"), std::string::npos);
    EXPECT_NE(xml.find("<xNome>" + std::string(xNomeHomologacao) + "</xNome>"), std::string::npos);
    struct Caso {
        const char* nome;
        void (*ajuste)(TNFe&);
        const char* mensagem;
    } erros[] = {
        {"cst_45", [](TNFe& n) { n.Det[0].Imposto.ICMS.CST = "45"; }, "det[1]/imposto/ICMS: CST '45'"},
        {"sem_cst", [](TNFe& n) { n.Det[0].Imposto.ICMS.CST.clear(); }, "det[1]/imposto/ICMS"},
        {"dois_especificos",
         [](TNFe& n) {
             n.Det[0].Prod.nRECOPI = "1";
             n.Det[0].Prod.arma.push_back({});
         },
         "det[1]/prod"},
        {"sem_data", [](TNFe& n) { n.Ide.dhEmi = DataHora(); }, "ide/dhEmi"},
        {"serie_grande", [](TNFe& n) { n.Ide.serie = 1000; }, "serie"},
        {"utf8_invalido", [](TNFe& n) { n.Emit.xNome = "ABC\xC3"; }, "xNome"},
    };
    // Writer errors number items from 1 even for the first one (det[1]), unlike the schema paths
    // above. Each case must throw ErroGeracao whose text contains the expected fragment.
    for (const auto& c : erros) {
        SCOPED_TRACE(c.nome);
        TNFe n = notaBase();
        c.ajuste(n);
        try {
            GeradorXml().gerar(n);
            // Reached only when gerar returns normally. Any exception other than ErroGeracao
            // escapes the try and fails the test.
            ADD_FAILURE() << "gerou";
        } catch (const ErroGeracao& e) {
            EXPECT_NE(std::string(e.what()).find(c.mensagem), std::string::npos) << e.what();
        }
    }
}

TEST(NotaArmazenada, LoadsNFeAndNfeProc) {
    Ambiente& a = Ambiente::get();
    TNFe nota = notaBase();
    const std::string assinado = a.assinador.assinarNFe(GeradorXml().gerar(nota));
    // Loading a signed NFe without a protocol gives temProtocolo false and cStat 0, while still
    // reading the key, number, series, model, issuer name and the signature's digest.
    const NotaArmazenada semProt = carregarNota(assinado);
    EXPECT_EQ(semProt.chave, nota.chave);
    EXPECT_EQ(semProt.nNF, 1001);
    EXPECT_EQ(semProt.serie, 1);
    EXPECT_EQ(semProt.mod, 55);
    EXPECT_EQ(semProt.xNomeEmit, "EMPRESA MODELO DE TESTES LTDA");
    EXPECT_FALSE(semProt.temProtocolo);
    EXPECT_EQ(semProt.cStat, 0);
    EXPECT_FALSE(semProt.digestValue.empty());

    // The protocol is built for this note's key and this signature's digest. Both must match for
    // montarNfeProc to accept it, as the refusals at the end show.
    const std::string prot =
        "<protNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infProt>"
        "<tpAmb>2</tpAmb><verAplic>SIM-1.0</verAplic><chNFe>" +
        nota.chave +
        "</chNFe><dhRecbto>2024-05-10T14:05:00-03:00</dhRecbto><nProt>135240000000001</nProt>"
        "<digVal>" +
        semProt.digestValue +
        "</digVal><cStat>100</cStat>"
        "<xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe>";
    const std::string proc = montarNfeProc(assinado, prot);
    const auto v = a.validador.validar(proc, "procNFe_v4.00.xsd");
    EXPECT_TRUE(v.valido) << v.mensagem();
    // The nfeProc goes to disk and is read back through the file loader, covering the path-based
    // entry as well.
    const auto arquivo = a.gravar(nota.chave + "-procNfe.xml", proc);
    const NotaArmazenada comProt = carregarNotaArquivo(arquivo);
    EXPECT_EQ(comProt.chave, nota.chave);
    EXPECT_TRUE(comProt.temProtocolo);
    EXPECT_EQ(comProt.cStat, 100);
    EXPECT_EQ(comProt.nProt, "135240000000001");
    EXPECT_EQ(comProt.xNomeEmit, "EMPRESA MODELO DE TESTES LTDA");
    // The note taken out of nfeProc still verifies on its own, and inside nfeProc too.
    {
        const auto r = verificarAssinatura(comProt.xmlNFe, a.ca.certificatePem());
        // On failure the first 300 characters of the extracted note are printed to show what was
        // taken out.
        EXPECT_TRUE(r.valid) << r.message << "\n" << comProt.xmlNFe.substr(0, 300);
    }
    EXPECT_TRUE(verificarAssinatura(proc, a.ca.certificatePem()).valid);
    // An exit status of zero means the external xmlsec1 tool accepted the signature.
    EXPECT_EQ(a.verificarComXmlsec1("proc.xml", proc, "infNFe"), 0);

    // A protocol of another note, or of another signature of this note, is refused.
    std::string outra = prot;
    // Swaps the 44 key characters for 43 ones and a zero: a well-formed key of a different note.
    outra.replace(outra.find(nota.chave), 44, std::string(43, '1') + "0");
    EXPECT_THROW(montarNfeProc(assinado, outra), ErroCarregamento);
    std::string outroDigest = prot;
    // Adding 8 skips the "<digVal>" tag itself, so only the first four characters of the digest
    // are overwritten.
    outroDigest.replace(outroDigest.find("<digVal>") + 8, 4, "AAAA");
    EXPECT_THROW(montarNfeProc(assinado, outroDigest), ErroCarregamento);
    // Neither a document of another kind nor truncated XML can be loaded as a note.
    EXPECT_THROW(carregarNota("<inutNFe/>"), ErroCarregamento);
    EXPECT_THROW(carregarNota("<NFe><infNFe>"), ErroCarregamento);
}

TEST(ChaveAlfanumerica, NoteOfAnAlphanumericCnpjIsValidAgainstTheReformSchemas) {
    // The schemas of July 2026 onwards accept letters in the CNPJ and in positions 7-18 of the key.
    Ambiente& a = Ambiente::get();
    const auto emitido = a.ca.issueCompany("LOJA ALFA LTDA", "12ABC34501DE35");
    AssinadorNFe assinador(crypto::Pkcs12Bundle::load(emitido.pfx("x"), "x"));
    TNFe nota = notaBase();
    // The CNPJ is given with its punctuation; the key holds it stripped.
    nota.Emit.CNPJCPF = "12.ABC.345/01DE-35";
    const std::string assinado = assinador.assinarNFe(GeradorXml().gerar(nota));
    // substr(6, 14) skips the two characters of cUF and the four of year and month, and takes the
    // 14 CNPJ characters.
    EXPECT_EQ(nota.chave.substr(6, 14), "12ABC34501DE35");
    EXPECT_TRUE(ChaveAcesso::valida(nota.chave));
    // A validator pointed at the reform schema folder, instead of the environment's default
    // validator.
    ValidadorNFe reforma(std::filesystem::path(KESTROVA_SCHEMAS_DIR) / "PL_010e_NT2025.002_v1.01");
    const auto r = reforma.validarNFe(assinado);
    EXPECT_TRUE(r.valido) << r.mensagem();
    // Signature verification and xmlsec1 must also accept the letters inside the signed Id.
    EXPECT_TRUE(verificarAssinatura(assinado, a.ca.certificatePem()).valid);
    EXPECT_EQ(a.verificarComXmlsec1("alfanumerica.xml", assinado, "infNFe"), 0);
}
