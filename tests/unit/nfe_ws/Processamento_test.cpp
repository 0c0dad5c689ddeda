/*
 * Checks that a signed note is joined with its protocol into an nfeProc only when the protocol has
 * the note's key and digest and a status that lets it be stored. It also checks that the current
 * protocol can reflect a cancellation event, and that an inutilization proc needs the return to
 * cover the same number range. notaAssinada signs the base test note through the shared test
 * environment and reads back its data. protocolo builds protocols that vary only key, digest and
 * status, so each case changes one thing. Each accepted output is checked against the published
 * XSD.
 */
#include "nfe/ws/Processamento.h"

#include <gtest/gtest.h>

#include "../nfe/AmbienteNFe.h"
#include "infra/xml/Document.h"
#include "nfe/GeradorXml.h"
#include "nfe/Inutilizacao.h"

using namespace kestrova;
using namespace kestrova::nfe::ws;

namespace {

// Keeps the signed XML beside what lerNotaAssinada reads from it, so protocols are built from the
// key and digest the signature carries.
struct NotaAssinada {
    std::string xml;
    DadosNotaAssinada dados;
};

NotaAssinada notaAssinada() {
    auto& amb = nfe::teste::Ambiente::get();
    auto nota = nfe::teste::notaBase();
    NotaAssinada n;
    // The note is generated, then signed, and only then read, so dados.digestValue is the digest
    // inside the signature and not one computed apart from it.
    n.xml = amb.assinador.assinarNFe(nfe::GeradorXml().gerar(nota));
    n.dados = lerNotaAssinada(n.xml);
    return n;
}

// Protocol number, reason and receipt time are fixed. The xml field repeats the same key, digest
// and status as the struct fields, so a check against either one sees the same values.
ProtNFe protocolo(const std::string& chave, const std::string& digVal, int cStat) {
    ProtNFe p;
    p.chNFe = chave;
    p.digVal = digVal;
    p.cStat = cStat;
    p.nProt = "135240000000001";
    p.xMotivo = "Autorizado o uso da NF-e";
    p.xml = "<protNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
            "versao=\"4.00\"><infProt><tpAmb>2</tpAmb><verAplic>"
            "v</verAplic><chNFe>" +
            chave +
            "</chNFe><dhRecbto>2024-05-10T14:05:00-03:00</dhRecbto><nProt>"
            "135240000000001</nProt><digVal>" +
            digVal + "</digVal><cStat>" + std::to_string(cStat) +
            "</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe>";
    return p;
}

TEST(Processamento, NfeProcSoComProtocoloDaMesmaChaveEDigest) {
    const NotaAssinada n = notaAssinada();
    // An access key has 44 characters; the other fields come from the base note and the test
    // environment's emitter.
    EXPECT_EQ(n.dados.chave.size(), 44u);
    EXPECT_FALSE(n.dados.digestValue.empty());
    EXPECT_EQ(n.dados.modelo, 55);
    EXPECT_EQ(n.dados.cnpjEmitente, nfe::teste::cnpjEmitente);

    const std::string proc = montarNfeProc(n.xml, protocolo(n.dados.chave, n.dados.digestValue, 100));
    auto& amb = nfe::teste::Ambiente::get();
    EXPECT_TRUE(amb.validador.validar(proc, "procNFe_v4.00.xsd").valido)
        << amb.validador.validar(proc, "procNFe_v4.00.xsd").mensagem();
    // The note keeps its signature inside nfeProc, and reading nfeProc back gives the same note.
    EXPECT_EQ(amb.verificarComXmlsec1("proc.xml", proc, "infNFe"), 0);
    // The digest read from the assembled nfeProc equals the one read from the bare note, so
    // wrapping did not alter the signed part.
    EXPECT_EQ(lerNotaAssinada(proc).digestValue, n.dados.digestValue);

    std::string outraChave = n.dados.chave;
    // Swaps the character at index 40 between '1' and '2', and sets '1' for anything else. This
    // gives a key of the same length that differs in exactly one place; for example, a '7' there
    // becomes '1'.
    outraChave[40] = outraChave[40] == '1' ? '2' : '1';
    // Each case breaks one condition and names the fragment that ErroProtocolo's message must
    // contain: a foreign key, a digest unlike the note's, or a status the case calls a rejection.
    const struct {
        const char* caso;
        ProtNFe prot;
        const char* texto;
    } casos[] = {{"outra chave", protocolo(outraChave, n.dados.digestValue, 100), "não pertence"},
                 {"outro XML da mesma chave", protocolo(n.dados.chave, "AAAAAAAAAAAAAAAAAAAAAAAAAAA=", 100),
                  "outro XML"},
                 {"rejeição", protocolo(n.dados.chave, n.dados.digestValue, 225), "não acompanha"}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        try {
            montarNfeProc(n.xml, c.prot);
            // Reached only when montarNfeProc returns normally; an exception of another type would
            // escape the loop and end the test.
            ADD_FAILURE() << "devia falhar";
        } catch (const ErroProtocolo& e) {
            EXPECT_NE(std::string(e.what()).find(c.texto), std::string::npos) << e.what();
        }
    }
    // Denied notes are stored with their protocol too.
    EXPECT_NO_THROW(montarNfeProc(n.xml, protocolo(n.dados.chave, n.dados.digestValue, 302)));
}

TEST(Processamento, ProtocoloAtualMostraOCancelamento) {
    const NotaAssinada n = notaAssinada();
    RetConsSitNFe c;
    c.cStat = 101;
    c.xMotivo = "Cancelamento de NF-e homologado";
    c.protNFe = protocolo(n.dados.chave, n.dados.digestValue, 100);
    c.procEventoNFe.push_back(
        "<procEventoNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\"><evento "
        "versao=\"1.00\"/>"
        "<retEvento "
        "versao=\"1.00\"><infEvento><tpAmb>2</tpAmb><verAplic>v</verAplic><cOrgao>35</cOrgao><cStat>135"
        "</cStat><xMotivo>Evento registrado e vinculado a NF-e</xMotivo><chNFe>" +
        n.dados.chave +
        "</chNFe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento><dhRegEvento>2024-05-10T15:00:00-03:00"
        "</dhRegEvento><nProt>135240000000077</nProt></infEvento></retEvento></procEventoNFe>");
    // With false, the stored authorization protocol is returned unchanged, with status 100.
    EXPECT_EQ(protocoloAtual(c, false).cStat, 100);
    // With true, the result takes the consultation's status, 101. Its nProt and dhRecbto come from
    // the event's nProt and dhRegEvento, not from the original protocol.
    const ProtNFe atual = protocoloAtual(c, true);
    EXPECT_EQ(atual.cStat, 101);
    EXPECT_EQ(atual.nProt, "135240000000077");
    EXPECT_EQ(atual.dhRecbto, "2024-05-10T15:00:00-03:00");
    // A protocol derived from the event still yields an nfeProc that passes the schema, and the
    // new status appears in it.
    const std::string proc = montarNfeProc(n.xml, atual);
    auto& amb = nfe::teste::Ambiente::get();
    EXPECT_TRUE(amb.validador.validar(proc, "procNFe_v4.00.xsd").valido)
        << amb.validador.validar(proc, "procNFe_v4.00.xsd").mensagem();
    EXPECT_NE(proc.find("<cStat>101</cStat>"), std::string::npos);
}

// The request asks to void numbers 10 to 20 of series 1. The return's text fields echo the same
// UF, year, CNPJ, model, series and range.
TEST(Processamento, ProcInutNFeExigeAMesmaFaixa) {
    auto& amb = nfe::teste::Ambiente::get();
    nfe::TInutNFe i;
    i.cUF = 35;
    i.ano = 24;
    i.CNPJ = nfe::teste::cnpjEmitente;
    i.serie = 1;
    i.nNFIni = 10;
    i.nNFFin = 20;
    i.xJust = "Numeracao pulada por falha no sistema";
    const std::string pedido = amb.assinador.assinarInutilizacao(nfe::gerarXmlInutilizacao(i));
    RetInutNFe r;
    r.cStat = 102;
    r.tpAmb = "2";
    r.cUF = "35";
    r.ano = "24";
    r.CNPJ = nfe::teste::cnpjEmitente;
    r.mod = "55";
    r.serie = "1";
    r.nNFIni = "10";
    r.nNFFin = "20";
    r.xml =
        "<retInutNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><infInut><tpAmb>2</tpAmb>"
        "<verAplic>v</verAplic><cStat>102</cStat><xMotivo>Inutilização de número homologado</xMotivo><cUF>35"
        "</cUF><ano>24</ano><CNPJ>" +
        nfe::teste::cnpjEmitente +
        "</CNPJ><mod>55</mod><serie>1</serie><nNFIni>10"
        "</nNFIni><nNFFin>20</nNFFin><dhRecbto>2024-05-10T15:00:00-03:00</dhRecbto><nProt>135240000000010"
        "</nProt></infInut></retInutNFe>";
    // Request and return agree on every field here, so assembly succeeds and the result must pass
    // the procInutNFe schema.
    const std::string proc = montarProcInutNFe(pedido, r);
    EXPECT_TRUE(amb.validador.validar(proc, "procInutNFe_v4.00.xsd").valido)
        << amb.validador.validar(proc, "procInutNFe_v4.00.xsd").mensagem();
    // Moving only the return's last number to 21 makes the ranges differ, and the same request
    // must then be refused.
    r.nNFFin = "21";
    EXPECT_THROW(montarProcInutNFe(pedido, r), ErroProtocolo);
}

} // namespace
