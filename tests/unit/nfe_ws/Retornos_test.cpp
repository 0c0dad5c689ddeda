/*
 * Checks the readers of web-service answers. Each lerRet* function takes a whole SOAP envelope,
 * finds its expected return element even under a namespace prefix, and fills a struct of text
 * fields with a numeric cStat, the return's own XML and the raw envelope. The cases cover status,
 * synchronous and asynchronous authorization, receipt and protocol queries, events and
 * inutilization. Unusable answers must raise ErroSoap with a reason, and lerCStat gives 0 for any
 * status text that is not a plain number. montarEnvelope, the sending side, is checked for what it
 * puts in the body.
 */
#include "nfe/ws/Retornos.h"

#include <gtest/gtest.h>

#include "infra/xml/Document.h"
#include "nfe/ws/Soap.h"

using namespace kestrova::nfe::ws;

namespace {

// Wraps a body in a SOAP 1.2 envelope under an nfeResultMsg element whose namespace ends in a
// placeholder service name. The readers pass with it, so they find the return element without
// matching that wrapper's namespace.
std::string envelope(const std::string& corpo) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><env:Envelope "
           "xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\">"
           "<env:Header/><env:Body><nfeResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/X\">" +
           corpo + "</nfeResultMsg></env:Body></env:Envelope>";
}

// A complete authorized protocol with no namespace declaration of its own. Placed inside a return
// that declares the default namespace, it inherits that namespace. Its chNFe and nProt are the
// values the assertions look for.
const std::string kProt = "<protNFe versao=\"4.00\"><infProt "
                          "Id=\"ID135240000000001\"><tpAmb>2</tpAmb><verAplic>SP_NFE_PL009_V4</verAplic>"
                          "<chNFe>35240511222333000181550010000010011123456780</"
                          "chNFe><dhRecbto>2024-05-10T14:05:00-03:00</dhRecbto>"
                          "<nProt>135240000000001</nProt><digVal>abc=</digVal><cStat>100</"
                          "cStat><xMotivo>Autorizado o uso da NF-e</xMotivo>"
                          "</infProt></protNFe>";

// Every element carries the ns2 prefix, so the reader must match by local name and namespace
// rather than by literal tag text.
TEST(Retornos, StatusComPrefixosDeNamespace) {
    const auto r = lerRetConsStatServ(envelope(
        "<ns2:retConsStatServ xmlns:ns2=\"http://www.portalfiscal.inf.br/nfe\" "
        "versao=\"4.00\"><ns2:tpAmb>1</ns2:tpAmb>"
        "<ns2:verAplic>SP_NFE</ns2:verAplic><ns2:cStat>107</ns2:cStat><ns2:xMotivo>Serviço em "
        "Operação</ns2:xMotivo>"
        "<ns2:cUF>35</ns2:cUF><ns2:dhRecbto>2024-05-10T14:05:00-03:00</ns2:dhRecbto><ns2:tMed>1</ns2:tMed>"
        "<ns2:xObs>obs</ns2:xObs></ns2:retConsStatServ>"));
    EXPECT_EQ(r.cStat, 107);
    EXPECT_EQ(r.xMotivo, "Serviço em Operação");
    EXPECT_EQ(r.tpAmb, "1");
    EXPECT_EQ(r.cUF, "35");
    EXPECT_EQ(r.tMed, "1");
    EXPECT_EQ(r.xObs, "obs");
    // dhRetorno has no element in this answer, so it stays empty instead of failing.
    EXPECT_TRUE(r.dhRetorno.empty());
    // The answer XML stands on its own: the namespace its prefix uses is declared on it.
    const auto doc = kestrova::xml::Document::parse(r.xml);
    EXPECT_EQ(doc.root().namespaceUri(), "http://www.portalfiscal.inf.br/nfe");
    // r.soap keeps the whole envelope, not only the return.
    EXPECT_NE(r.soap.find("env:Envelope"), std::string::npos);
}

TEST(Retornos, AutorizacaoSincronaAssincronaERecibo) {
    const std::string ns = " xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"";
    // A synchronous answer, status 104, carries its protNFe directly inside retEnviNFe and has no
    // infRec, so nRec stays empty.
    const auto sinc =
        lerRetEnviNFe(envelope("<retEnviNFe" + ns +
                               "><tpAmb>2</tpAmb><verAplic>v</verAplic><cStat>104"
                               "</cStat><xMotivo>Lote processado</xMotivo><cUF>35</cUF><dhRecbto>d"
                               "</dhRecbto>" +
                               kProt + "</retEnviNFe>"));
    EXPECT_EQ(sinc.cStat, 104);
    ASSERT_EQ(sinc.protNFe.size(), 1u);
    EXPECT_EQ(sinc.protNFe[0].cStat, 100);
    EXPECT_EQ(sinc.protNFe[0].nProt, "135240000000001");
    EXPECT_EQ(sinc.protNFe[0].digVal, "abc=");
    // Each protocol keeps its own XML, rooted at protNFe, ready to be placed in an nfeProc.
    EXPECT_EQ(kestrova::xml::Document::parse(sinc.protNFe[0].xml).root().name(), "protNFe");
    EXPECT_TRUE(sinc.nRec.empty());

    // An asynchronous answer, status 103, has no protocols. nRec and tMed are read from inside
    // infRec.
    const auto assinc =
        lerRetEnviNFe(envelope("<retEnviNFe" + ns +
                               "><tpAmb>2</tpAmb><verAplic>v</verAplic><cStat>103"
                               "</cStat><xMotivo>Lote recebido com sucesso</xMotivo><cUF>35</cUF>"
                               "<dhRecbto>d</dhRecbto><infRec><nRec>351000000000001</nRec><tMed>3"
                               "</tMed></infRec></retEnviNFe>"));
    EXPECT_EQ(assinc.cStat, 103);
    EXPECT_EQ(assinc.nRec, "351000000000001");
    EXPECT_EQ(assinc.tMed, "3");
    EXPECT_TRUE(assinc.protNFe.empty());

    // Two protNFe elements give two entries, in document order. cMsg and xMsg, which appear only
    // in this return, are read as text.
    const auto rec =
        lerRetConsReciNFe(envelope("<retConsReciNFe" + ns +
                                   "><tpAmb>2</tpAmb><verAplic>v</verAplic><nRec>"
                                   "351000000000001</nRec><cStat>104</cStat><xMotivo>Lote processado"
                                   "</xMotivo><cUF>35</cUF><dhRecbto>d</dhRecbto><cMsg>1</cMsg><xMsg>m"
                                   "</xMsg>" +
                                   kProt + kProt + "</retConsReciNFe>"));
    EXPECT_EQ(rec.protNFe.size(), 2u);
    EXPECT_EQ(rec.cMsg, "1");
    EXPECT_EQ(rec.xMsg, "m");
}

TEST(Retornos, ConsultaEventoEInutilizacao) {
    // protNFe is optional in this struct. It is filled here, and each procEventoNFe is counted
    // even when its evento and retEvento are empty.
    const auto sit = lerRetConsSitNFe(envelope(
        "<retConsSitNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
        "versao=\"4.00\"><tpAmb>2</tpAmb><verAplic>v"
        "</verAplic><cStat>101</cStat><xMotivo>Cancelamento de NF-e "
        "homologado</xMotivo><cUF>35</cUF><dhRecbto>d"
        "</dhRecbto><chNFe>35240511222333000181550010000010011123456780</chNFe>" +
        kProt + "<procEventoNFe versao=\"1.00\"><evento/><retEvento/></procEventoNFe></retConsSitNFe>"));
    EXPECT_EQ(sit.cStat, 101);
    ASSERT_TRUE(sit.protNFe.has_value());
    EXPECT_EQ(sit.protNFe->nProt, "135240000000001");
    ASSERT_EQ(sit.procEventoNFe.size(), 1u);

    // An event batch, status 128, holds two retEvento. The second is a rejection without nProt, so
    // that field stays empty rather than taking a value from elsewhere.
    const auto ev = lerRetEnvEvento(envelope(
        "<retEnvEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
        "versao=\"1.00\"><idLote>9</idLote><tpAmb>2</tpAmb>"
        "<verAplic>v</verAplic><cOrgao>35</cOrgao><cStat>128</cStat><xMotivo>Lote de Evento "
        "Processado</xMotivo>"
        "<retEvento "
        "versao=\"1.00\"><infEvento><tpAmb>2</tpAmb><verAplic>v</verAplic><cOrgao>35</cOrgao><cStat>135"
        "</cStat><xMotivo>Evento registrado e vinculado a "
        "NF-e</xMotivo><chNFe>c1</chNFe><tpEvento>110111</tpEvento>"
        "<nSeqEvento>1</nSeqEvento><dhRegEvento>d</dhRegEvento><nProt>135240000000009</nProt></infEvento></"
        "retEvento>"
        "<retEvento "
        "versao=\"1.00\"><infEvento><tpAmb>2</tpAmb><verAplic>v</verAplic><cOrgao>35</cOrgao><cStat>573"
        "</cStat><xMotivo>Rejeição: Duplicidade de Evento</xMotivo><dhRegEvento>d</dhRegEvento></infEvento>"
        "</retEvento></retEnvEvento>"));
    EXPECT_EQ(ev.cStat, 128);
    ASSERT_EQ(ev.retEvento.size(), 2u);
    EXPECT_EQ(ev.retEvento[0].cStat, 135);
    EXPECT_EQ(ev.retEvento[0].nProt, "135240000000009");
    // xmlInfEvento holds just the infEvento element, not the whole retEvento.
    EXPECT_EQ(kestrova::xml::Document::parse(ev.retEvento[0].xmlInfEvento).root().name(), "infEvento");
    EXPECT_EQ(ev.retEvento[1].cStat, 573);
    EXPECT_TRUE(ev.retEvento[1].nProt.empty());

    // Every inutilization field sits inside infInut, and the reader takes cStat, range and nProt
    // from there.
    const auto inut =
        lerRetInutNFe(envelope("<retInutNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
                               "versao=\"4.00\"><infInut><tpAmb>2</tpAmb><verAplic>v"
                               "</verAplic><cStat>102</cStat><xMotivo>Inutilização de número "
                               "homologado</xMotivo><cUF>35</cUF><ano>24</ano>"
                               "<CNPJ>11222333000181</CNPJ><mod>55</mod><serie>1</serie><nNFIni>10</"
                               "nNFIni><nNFFin>20</nNFFin><dhRecbto>d"
                               "</dhRecbto><nProt>135240000000010</nProt></infInut></retInutNFe>"));
    EXPECT_EQ(inut.cStat, 102);
    EXPECT_EQ(inut.nNFFin, "20");
    EXPECT_EQ(inut.nProt, "135240000000010");
}

// Each unusable answer must produce ErroSoap with a reason. SOAP 1.2 faults report their Reason
// Text, and SOAP 1.1 faults report their faultstring. Input cut at 120 characters, or empty input,
// is reported as unreadable. A document that parses but lacks retConsStatServ, such as an HTML
// page or another service's return, names the missing element.
TEST(Retornos, RespostasInutilizaveisDizemPorque) {
    const struct {
        const char* caso;
        std::string soap;
        const char* texto;
    } casos[] = {
        {"falha SOAP 1.2",
         "<s:Envelope "
         "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body><s:Fault><s:Code><s:Value>s:Receiver"
         "</s:Value></s:Code><s:Reason><s:Text xml:lang=\"en\">Server was unable to process "
         "request</s:Text></s:Reason>"
         "</s:Fault></s:Body></s:Envelope>",
         "Server was unable to process request"},
        {"falha SOAP 1.1",
         "<s:Envelope "
         "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault><faultcode>s:Client"
         "</faultcode><faultstring>Bad request</faultstring></s:Fault></s:Body></s:Envelope>",
         "Bad request"},
        {"XML cortado", envelope("<retConsStatServ><cStat>107</cStat>").substr(0, 120), "ilegível"},
        {"página HTML", "<html><body>503 Service Unavailable</body></html>",
         "sem o elemento retConsStatServ"},
        {"vazia", "", "ilegível"},
        {"outro retorno", envelope("<retEnviNFe><cStat>104</cStat></retEnviNFe>"),
         "sem o elemento retConsStatServ"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        try {
            lerRetConsStatServ(c.soap);
            ADD_FAILURE() << "devia falhar";
        } catch (const ErroSoap& e) {
            EXPECT_NE(std::string(e.what()).find(c.texto), std::string::npos) << e.what();
        }
    }
}

// Spaces and line breaks around the digits are accepted, as in " 107\n" giving 107, and a leading
// zero is dropped, as in "0656" giving 656. Empty text, letters, a minus sign or the five-digit
// "99999" all give 0, which callers treat as no status.
TEST(Retornos, CStatQueNaoENumeroContaComoNenhum) {
    const struct {
        const char* texto;
        int valor;
    } casos[] = {{"100", 100}, {" 107\n", 107}, {"", 0}, {"10a", 0}, {"-1", 0}, {"99999", 0}, {"0656", 656}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.texto);
        EXPECT_EQ(lerCStat(c.texto), c.valor);
    }
}

// The message starts with a UTF-8 byte-order mark, an XML declaration and a newline; none of them
// may stay inside the body, or the envelope would not parse.
TEST(Soap, EnvelopeLevaAMensagemSemDeclaracao) {
    const auto e =
        montarEnvelope("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<consStatServ/>", "NFeStatusServico4");
    const auto doc = kestrova::xml::Document::parse(e);
    EXPECT_EQ(doc.root().namespaceUri(), "http://www.w3.org/2003/05/soap-envelope");
    const auto dados = doc.root().child("Body").child("nfeDadosMsg");
    // The nfeDadosMsg namespace is the portal's wsdl base with the given service name appended.
    // Its only child is the message's root element.
    EXPECT_EQ(dados.namespaceUri(), "http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4");
    ASSERT_EQ(dados.children().size(), 1u);
    EXPECT_EQ(dados.children()[0].name(), "consStatServ");
}

} // namespace
