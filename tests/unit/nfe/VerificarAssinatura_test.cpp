// Signature check of the documents the program stores and exchanges: the signed element is found by
// the kind of document, also inside the storage wrappers (procEventoNFe, ProcInutNFe) whose answer
// element carries an element of the same name.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "AmbienteNFe.h"
#include "nfe/Evento.h"
#include "nfe/GeradorXml.h"
#include "nfe/Inutilizacao.h"
#include "nfe/ws/Processamento.h"

using namespace kestrova;
using namespace kestrova::nfe;
using namespace kestrova::nfe::teste;

namespace {

// Replaces only the first occurrence. A missing one is recorded as a failure, but the text is
// returned unchanged so the case still runs.
std::string trocar(std::string texto, const std::string& de, const std::string& para) {
    const auto pos = texto.find(de);
    if (pos == std::string::npos)
        ADD_FAILURE() << "texto sem " << de;
    else
        texto.replace(pos, de.size(), para);
    return texto;
}

struct Documentos {
    std::string nota, nfeProc, evento, procEvento, inut, procInut;
};

// Builds, from one base note, three signed documents and their storage wrappers. The nfeProc
// protocol is made from the signed note's own key and digest.
Documentos documentos() {
    Ambiente& a = Ambiente::get();
    Documentos d;
    TNFe nota = notaBase();
    d.nota = a.assinador.assinarNFe(GeradorXml().gerar(nota));
    const auto dados = ws::lerNotaAssinada(d.nota);
    ws::ProtNFe prot;
    prot.chNFe = dados.chave;
    prot.digVal = dados.digestValue;
    prot.cStat = 100;
    prot.xml =
        "<protNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><infProt><tpAmb>2</tpAmb>"
        "<verAplic>v</verAplic><chNFe>" +
        dados.chave +
        "</chNFe><dhRecbto>2024-05-10T14:05:00-03:00</dhRecbto><nProt>135240000000001</nProt>"
        "<digVal>" +
        dados.digestValue +
        "</digVal><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo>"
        "</infProt></protNFe>";
    d.nfeProc = ws::montarNfeProc(d.nota, prot);

    const DataHora dh = DataHora::parse("2024-05-11T09:00:00-03:00");
    // A signed cancellation of the note above, quoting the authorisation protocol used in its
    // nfeProc.
    d.evento = a.assinador.assinarEvento(gerarXmlEvento(eventoCancelamento(
        dados.chave, cnpjEmitente, "135240000000001", "Erro na digitacao do pedido", dh, 2)));
    ws::RetEvento ret;
    ret.cStat = 135;
    ret.chNFe = dados.chave;
    ret.tpEvento = "110111";
    ret.nSeqEvento = "1";
    // The answer has its own infEvento element. The checker must therefore pick the request's
    // infEvento inside procEventoNFe, not this unsigned one.
    ret.xml = "<retEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\"><infEvento "
              "Id=\"ID135240000000077\"><tpAmb>2</tpAmb><verAplic>v</verAplic><cOrgao>35</cOrgao><cStat>135"
              "</cStat><xMotivo>Evento registrado e vinculado a NF-e</xMotivo><chNFe>" +
              dados.chave +
              "</chNFe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento><dhRegEvento>2024-05-11T09:00:05"
              "-03:00</dhRegEvento><nProt>135240000000077</nProt></infEvento></retEvento>";
    d.procEvento = ws::montarProcEventoNFe(d.evento, ret);

    TInutNFe i;
    i.cUF = 35;
    i.ano = 24;
    i.CNPJ = cnpjEmitente;
    i.serie = 1;
    i.nNFIni = 10;
    i.nNFFin = 20;
    i.xJust = "Numeracao pulada por falha no sistema";
    d.inut = a.assinador.assinarInutilizacao(gerarXmlInutilizacao(i));
    ws::RetInutNFe r;
    r.cStat = 102;
    r.tpAmb = "2";
    r.cUF = "35";
    r.ano = "24";
    r.CNPJ = cnpjEmitente;
    r.mod = "55";
    r.serie = "1";
    r.nNFIni = "10";
    r.nNFFin = "20";
    // As with the event, the answer's infInut shares its name with the signed request's, and
    // carries no signature.
    r.xml = "<retInutNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><infInut "
            "Id=\"ID135240000000010\"><tpAmb>2</tpAmb><verAplic>v</verAplic><cStat>102</cStat><xMotivo>"
            "Inutilização de número homologado</xMotivo><cUF>35</cUF><ano>24</ano><CNPJ>" +
            cnpjEmitente +
            "</CNPJ><mod>55</mod><serie>1</serie><nNFIni>10</nNFIni><nNFFin>20</nNFFin><dhRecbto>"
            "2024-05-10T15:00:00-03:00</dhRecbto><nProt>135240000000010</nProt></infInut></retInutNFe>";
    d.procInut = ws::montarProcInutNFe(d.inut, r);
    return d;
}

TEST(VerificarAssinatura, SignedDocumentsAloneAndInTheirStorageWrappers) {
    Ambiente& a = Ambiente::get();
    const Documentos d = documentos();
    const struct {
        const char* caso;
        std::string xml;
        bool valido;
    } casos[] = {
        {"NFe", d.nota, true},
        {"nfeProc", d.nfeProc, true},
        {"evento", d.evento, true},
        {"procEventoNFe", d.procEvento, true},
        {"inutNFe", d.inut, true},
        {"ProcInutNFe", d.procInut, true},
        // The issuer's signature covers its request; the authority's answer beside it is not part of it.
        {"procEventoNFe com o evento alterado",
         trocar(d.procEvento, "Erro na digitacao do pedido", "Erro na digitacao do pedido X"), false},
        {"procEventoNFe com a resposta alterada",
         trocar(d.procEvento, "vinculado a NF-e</xMotivo>", "vinculado</xMotivo>"), true},
        {"ProcInutNFe com a faixa do pedido alterada", trocar(d.procInut, "<nNFFin>20<", "<nNFFin>21<"),
         false},
        {"ProcInutNFe sem a assinatura do pedido",
         trocar(d.procInut,
                d.procInut.substr(d.procInut.find("<Signature"),
                                  d.procInut.find("</Signature>") + 12 - d.procInut.find("<Signature")),
                ""),
         false},
        {"documento sem elemento assinado", "<retEvento><infEvento/><infEvento/></retEvento>", false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        const auto r = verificarAssinatura(c.xml, a.ca.certificatePem());
        EXPECT_EQ(r.valid, c.valido) << r.message;
        // A valid check must also return the signer's certificate; a failed one must explain
        // itself.
        if (c.valido)
            EXPECT_FALSE(r.certificatePem.empty());
        else
            EXPECT_FALSE(r.message.empty());
    }
}

// The trust stores are kept and reused: from several threads at once, each check still trusts exactly
// the certificate it was given, and no other.
TEST(VerificarAssinatura, ConcurrentChecksTrustOnlyTheirOwnCertificate) {
    Ambiente& a = Ambiente::get();
    // A second CA issues a certificate for the same CNPJ, so only the trusted CA tells the two
    // signers apart.
    crypto::TestCertificateAuthority outra("Outra CA");
    AssinadorNFe intruso(
        crypto::Pkcs12Bundle::load(outra.issueCompany("INTRUSO LTDA", cnpjEmitente).pfx("x"), "x"));
    TNFe nota = notaBase();
    const std::string daEmpresa = a.assinador.assinarNFe(GeradorXml().gerar(nota));
    const std::string deOutro = intruso.assinarNFe(GeradorXml().gerar(nota));
    const struct {
        const std::string* xml;
        std::string ca;
        bool valido;
    } casos[] = {
        {&daEmpresa, a.ca.certificatePem(), true},
        {&daEmpresa, outra.certificatePem(), false},
        {&deOutro, a.ca.certificatePem(), false},
        {&deOutro, outra.certificatePem(), true},
        {&deOutro, "", true},
    };
    // The threads share one atomic counter of wrong answers instead of reporting from inside each
    // thread.
    std::atomic<int> erradas{0};
    std::vector<std::thread> linhas;
    // 4 threads × 10 rounds × 5 cases make 200 checks, all interleaved over the kept trust stores.
    for (int t = 0; t < 4; ++t)
        linhas.emplace_back([&] {
            for (int i = 0; i < 10; ++i)
                for (const auto& c : casos)
                    if (verificarAssinatura(*c.xml, c.ca).valid != c.valido) ++erradas;
        });
    for (auto& l : linhas)
        l.join();
    EXPECT_EQ(erradas.load(), 0);
}

// A signer whose certificate chains to a root of the machine's CA store (here a store of our own,
// named by SSL_CERT_FILE as OpenSSL reads it) is not trusted when the check names another CA.
TEST(VerificarAssinatura, AMachineRootDoesNotStandInForTheNamedCa) {
    crypto::TestCertificateAuthority publica("Raiz Publica de Testes"), nomeada("CA Nomeada de Testes");
    // The process id in the file name keeps runs in parallel processes from sharing one file.
    const auto arquivo =
        std::filesystem::temp_directory_path() / ("kestrova-raizes-" + std::to_string(::getpid()) + ".pem");
    { std::ofstream(arquivo) << publica.certificatePem(); }
    ::setenv("SSL_CERT_FILE", arquivo.c_str(), 1);
    AssinadorNFe assinante(crypto::Pkcs12Bundle::load(
        publica.issueCompany("EMPRESA DA RAIZ PUBLICA LTDA", cnpjEmitente).pfx("x"), "x"));
    TNFe nota = notaBase();
    const std::string xml = assinante.assinarNFe(GeradorXml().gerar(nota));
    const auto comOutra = verificarAssinatura(xml, nomeada.certificatePem());
    const auto comAPropria = verificarAssinatura(xml, publica.certificatePem());
    ::unsetenv("SSL_CERT_FILE");
    std::filesystem::remove(arquivo);
    EXPECT_FALSE(comOutra.valid);
    // The refusal must name the chain of trust as the reason, not some other failure.
    EXPECT_NE(comOutra.message.find("cadeia confiável"), std::string::npos) << comOutra.message;
    EXPECT_TRUE(comAPropria.valid) << comAPropria.message;
}

} // namespace
