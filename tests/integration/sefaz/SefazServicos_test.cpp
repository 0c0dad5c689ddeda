// Client and simulator over real mutual TLS: every service with its happy path and main rejections.
#include <gtest/gtest.h>

#include <functional>

#include "AmbienteSefaz.h"
#include "DatasRecentes.h"
#include "NotaModelo.h"
#include "infra/xml/Document.h"
#include "nfe/ChaveAcesso.h"
#include "nfe/GeradorXml.h"
#include "nfe/Evento.h"
#include "nfe/Inutilizacao.h"
#include "nfe/ws/Processamento.h"

using namespace kestrova;
using namespace kestrova::teste;
using nfe::ws::ServicosSefaz;

namespace {

// gtest builds a new fixture for each test, so every test has its own Simulador and a tabela
// pointing at it.
class Sefaz : public ::testing::Test {
protected:
    Certificados& cert = Certificados::get();
    Simulador sim;
    nfe::ws::TabelaWebServices tabela = tabelaPara(sim);
    log::Log log;

    // Each call makes a new client with the given company's configuration. NotaDeOutraEmpresa uses
    // this to transmit under a company other than the note's emitter.
    std::unique_ptr<ServicosSefaz> servicos(const Empresa& empresa) {
        return std::make_unique<ServicosSefaz>(tabela, configuracao(empresa), log);
    }
    std::unique_ptr<ServicosSefaz> emitente() { return servicos(cert.emitente); }

    /// Authorizes note nNF of the emitter and returns its protocol.
    nfe::ws::ProtNFe autorizar(int nNF) {
        // EXPECT rather than ASSERT because the helper returns a value. If the lot brought no note
        // or protocol, .at(0) or .value() throws, and gtest reports that as a failure.
        auto r = emitente()->Autorizar({notaAssinada(cert.emitente, nNF)}, "1");
        EXPECT_EQ(r.cStat, 100) << r.xMotivo;
        return r.notas.at(0).protocolo.value();
    }

    std::string evento(const Empresa& autor, const nfe::TEvento& e) {
        return autor.assinador.assinarEvento(nfe::gerarXmlEvento(e));
    }
    // A fixed instant is used as the event timestamp in every event test.
    nfe::DataHora agora() { return nfe::DataHora::parse("2024-05-10T15:00:00-03:00"); }
};

TEST_F(Sefaz, StatusDoServicoEmOperacao) {
    const auto r = emitente()->StatusServico();
    EXPECT_EQ(r.cStat, 107);
    EXPECT_EQ(r.xMotivo, "Serviço em Operação");
    EXPECT_EQ(r.tpAmb, "2");
    EXPECT_EQ(r.cUF, "35");
    EXPECT_FALSE(r.verAplic.empty());
    // 25 characters is the length of a timestamp with offset, such as "2024-05-10T15:00:00-03:00".
    EXPECT_EQ(r.dhRecbto.size(), 25u) << r.dhRecbto;
    EXPECT_EQ(errosDeSchema("retConsStatServ_v4.00.xsd", r.xml), "");
    // r.soap holds the raw SOAP response, and the result element must be in it.
    EXPECT_NE(r.soap.find("nfeResultMsg"), std::string::npos);
}

// One note goes synchronously: the lot answer is 104 with no receipt to query. The protocol's
// digVal must equal the note's own digest.
TEST_F(Sefaz, NotaUnicaAutorizadaDeFormaSincronaComNfeProcValido) {
    const std::string nota = notaAssinada(cert.emitente, 1001);
    const auto r = emitente()->Autorizar({nota}, "123");
    ASSERT_EQ(r.cStat, 100) << r.xMotivo;
    EXPECT_TRUE(r.sincrono);
    EXPECT_FALSE(r.recibo.has_value());
    EXPECT_EQ(r.envio.cStat, 104);
    EXPECT_EQ(r.nProt.size(), 15u);
    ASSERT_EQ(r.notas.size(), 1u);
    const auto& n = r.notas[0];
    EXPECT_EQ(n.protocolo->digVal, n.digestValue);
    ASSERT_FALSE(n.nfeProc.empty()) << n.erroProtocolo;
    EXPECT_EQ(errosDeSchema("procNFe_v4.00.xsd", n.nfeProc), "");
    EXPECT_TRUE(assinaturaValida(n.nfeProc, "NFe"));
    EXPECT_EQ(errosDeSchema("retEnviNFe_v4.00.xsd", r.xml), "");
}

// Resending the same key gives 204, with the earlier protocol number in xMotivo. The same number
// under a different key gives 539.
TEST_F(Sefaz, DuplicidadesRespondem204E539) {
    const std::string nota = notaAssinada(cert.emitente, 1002);
    auto s = emitente();
    ASSERT_EQ(s->Autorizar({nota}, "1").cStat, 100);
    const auto mesmaChave = s->Autorizar({nota}, "2");
    EXPECT_EQ(mesmaChave.cStat, 204);
    EXPECT_NE(mesmaChave.xMotivo.find("nProt:"), std::string::npos) << mesmaChave.xMotivo;
    EXPECT_TRUE(mesmaChave.notas[0].nfeProc.empty());

    auto outra = kestrova::teste::nota(cert.emitente.cnpj, "22333444000181", 1002);
    // cNF is part of the access key, so changing it yields a new key with the same series and
    // number.
    outra.Ide.cNF = 87654321; // same number, another key
    const auto outraChave = s->Autorizar({notaAssinada(cert.emitente, outra)}, "3");
    EXPECT_EQ(outraChave.cStat, 539) << outraChave.xMotivo;
}

// Three notes make the lot asynchronous. The send answers 103 with a 15-character receipt, and the
// client then queries that receipt, which answers 104 with each note authorized.
TEST_F(Sefaz, LoteDeVariasNotasAssincronoComConsultaDoRecibo) {
    const auto r =
        emitente()->Autorizar({notaAssinada(cert.emitente, 2001), notaAssinada(cert.emitente, 2002),
                               notaAssinada(cert.emitente, 2003)},
                              "77");
    EXPECT_FALSE(r.sincrono);
    EXPECT_EQ(r.envio.cStat, 103);
    EXPECT_EQ(r.nRec.size(), 15u);
    ASSERT_TRUE(r.recibo.has_value());
    EXPECT_EQ(r.recibo->cStat, 104);
    EXPECT_EQ(errosDeSchema("retConsReciNFe_v4.00.xsd", r.recibo->xml), "");
    EXPECT_EQ(r.cStat, 100);
    for (const auto& n : r.notas) {
        SCOPED_TRACE(n.chave);
        ASSERT_TRUE(n.protocolo.has_value());
        EXPECT_EQ(n.protocolo->cStat, 100);
        EXPECT_EQ(errosDeSchema("procNFe_v4.00.xsd", n.nfeProc), "");
    }
}

TEST_F(Sefaz, RejeicoesDaNota) {
    auto s = emitente();
    // Tampered after signing: the digest no longer matches.
    std::string adulterada = notaAssinada(cert.emitente, 3001);
    // Both texts are 16 characters, so only content changes, not length.
    adulterada.replace(adulterada.find("PRODUTO DE TESTE"), 16, "PRODUTO ALTERADO");
    // Signed by another company of the same CA: the signer is not the emitter.
    const std::string assinadaPorOutra =
        notaAssinada(cert.destinatario, nota(cert.emitente.cnpj, "22333444000181", 3002));
    // Check digit of the key changed before signing.
    auto chaveErrada = nota(cert.emitente.cnpj, "22333444000181", 3003);
    std::string xml = nfe::GeradorXml().gerar(chaveErrada);
    const auto id = xml.find("Id=\"NFe") + 4 + 43;
    // A 9 wraps to 0 so the character stays a digit.
    xml[id] = xml[id] == '9' ? '0' : static_cast<char>(xml[id] + 1);
    const std::string dvErrado = cert.emitente.assinador.assinarNFe(xml);
    // A required element removed: schema failure of the lot.
    std::string semNatOp = notaAssinada(cert.emitente, 3004);
    // 8 is the length of "</natOp>", so the whole element, tags included, is erased.
    const auto ini = semNatOp.find("<natOp>"), fim = semNatOp.find("</natOp>") + 8;
    semNatOp.erase(ini, fim - ini);

    const struct {
        const char* caso;
        std::string nota;
        int cStat;
    } casos[] = {{"adulterada", adulterada, 297},
                 {"assinada por outra empresa", assinadaPorOutra, 213},
                 {"dígito da chave", dvErrado, 236},
                 {"schema", semNatOp, 225}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        const auto r = s->Autorizar({c.nota}, "5");
        EXPECT_EQ(r.cStat, c.cStat) << r.xMotivo;
        // A rejected note never gets an nfeProc.
        EXPECT_TRUE(r.notas[0].nfeProc.empty());
    }
}

TEST_F(Sefaz, NotaDeOutraEmpresaTransmitidaComOutroCertificadoERecusada) {
    // The emitter's signed note is sent through the recipient's client. The expected refusal is
    // 280, and xMotivo must name the CNPJ 11222333000181.
    const auto r = servicos(cert.destinatario)->Autorizar({notaAssinada(cert.emitente, 3101)}, "1");
    EXPECT_EQ(r.cStat, 280) << r.xMotivo;
    EXPECT_NE(r.xMotivo.find("11222333000181"), std::string::npos) << r.xMotivo;
    EXPECT_TRUE(r.notas[0].protocolo == std::nullopt);
}

TEST_F(Sefaz, ConsultaPorChave) {
    const auto prot = autorizar(4001);
    auto s = emitente();
    // The query must return the same key and protocol number that the authorization gave.
    const auto r = s->ConsultarChave(prot.chNFe);
    EXPECT_EQ(r.cStat, 100);
    EXPECT_EQ(r.chNFe, prot.chNFe);
    ASSERT_TRUE(r.protNFe.has_value());
    EXPECT_EQ(r.protNFe->nProt, prot.nProt);
    EXPECT_EQ(errosDeSchema("retConsSitNFe_v4.00.xsd", r.xml), "");

    // A well-formed key for a number that was never authorized, expected to give 217.
    const std::string desconhecida =
        nfe::ChaveAcesso::montar(35, 24, 5, cert.emitente.cnpj, 55, 1, 999999, 1, 12345678);
    EXPECT_EQ(s->ConsultarChave(desconhecida).cStat, 217);
    // 43 characters plus "X" keep the length at 44 but break the digits. The client throws before
    // sending.
    EXPECT_THROW(s->ConsultarChave(desconhecida.substr(0, 43) + "X"), std::invalid_argument);
}

// A cancellation registers (lot 128, event 135). The same event again gives 573. The note then
// queries as 101 with one event attached.
TEST_F(Sefaz, CancelamentoEDuplicidadeEConsultaDaNotaCancelada) {
    const auto prot = autorizar(5001);
    auto s = emitente();
    const auto canc = nfe::eventoCancelamento(prot.chNFe, cert.emitente.cnpj, prot.nProt,
                                              "Cancelamento por erro de digitacao", agora(), 2);
    const std::string ev = evento(cert.emitente, canc);
    const auto r = s->EnviarEventos({ev}, "9");
    EXPECT_EQ(r.retorno.cStat, 128);
    ASSERT_EQ(r.eventos.size(), 1u);
    ASSERT_TRUE(r.eventos[0].resultado.has_value());
    EXPECT_EQ(r.eventos[0].resultado->cStat, 135) << r.eventos[0].resultado->xMotivo;
    EXPECT_EQ(r.eventos[0].resultado->nProt.size(), 15u);
    EXPECT_EQ(errosDeSchema("retEnvEventoCancNFe_v1.00.xsd", r.retorno.xml), "");
    EXPECT_EQ(errosDeSchema("procEventoCancNFe_v1.00.xsd", r.eventos[0].procEventoNFe), "");
    EXPECT_TRUE(assinaturaValida(r.eventos[0].procEventoNFe, "evento"));

    EXPECT_EQ(s->EnviarEventos({ev}, "10").eventos[0].resultado->cStat, 573);

    const auto c = s->ConsultarChave(prot.chNFe);
    EXPECT_EQ(c.cStat, 101);
    ASSERT_EQ(c.procEventoNFe.size(), 1u);
    EXPECT_EQ(errosDeSchema("retConsSitNFe_v4.00.xsd", c.xml), "");
    // With true, protocoloAtual reports the cancellation: the event's nProt with the original
    // digVal. With false, it still reports the 100 authorization.
    const auto atual = nfe::ws::protocoloAtual(c, true);
    EXPECT_EQ(atual.cStat, 101);
    EXPECT_EQ(atual.nProt, r.eventos[0].resultado->nProt);
    EXPECT_EQ(atual.digVal, prot.digVal);
    EXPECT_EQ(nfe::ws::protocoloAtual(c, false).cStat, 100);
}

// Two refusals come per event, in resultado. The third comes at lot level (retorno 280) because
// the transmitting certificate is not the emitter's.
TEST_F(Sefaz, CancelamentosRecusados) {
    const auto prot = autorizar(5101);
    const std::string desconhecida =
        nfe::ChaveAcesso::montar(35, 24, 5, cert.emitente.cnpj, 55, 1, 888888, 1, 12345678);
    const struct {
        const char* caso;
        std::string chave, nProt;
        int cStat;
    } casos[] = {{"nota desconhecida", desconhecida, prot.nProt, 217},
                 {"protocolo diferente", prot.chNFe, "135240000099999", 222}};
    auto s = emitente();
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        const auto e = nfe::eventoCancelamento(c.chave, cert.emitente.cnpj, c.nProt,
                                               "Cancelamento de teste recusado", agora(), 2);
        const auto r = s->EnviarEventos({evento(cert.emitente, e)}, "1");
        ASSERT_TRUE(r.eventos[0].resultado.has_value());
        EXPECT_EQ(r.eventos[0].resultado->cStat, c.cStat) << r.eventos[0].resultado->xMotivo;
        EXPECT_TRUE(r.eventos[0].procEventoNFe.empty());
    }
    // Another company's certificate cannot cancel the emitter's note.
    const auto e = nfe::eventoCancelamento(prot.chNFe, cert.emitente.cnpj, prot.nProt,
                                           "Cancelamento por terceiro", agora(), 2);
    const auto r = servicos(cert.destinatario)->EnviarEventos({evento(cert.emitente, e)}, "1");
    EXPECT_EQ(r.retorno.cStat, 280) << r.retorno.xMotivo;
}

TEST_F(Sefaz, CartaDeCorrecaoEmSequencia) {
    const auto prot = autorizar(6001);
    auto s = emitente();
    // Only the sequence number varies. The lambda captures s and prot by reference and returns the
    // lot's first event result.
    auto cce = [&](int seq) {
        const auto e = nfe::eventoCartaCorrecao(prot.chNFe, cert.emitente.cnpj,
                                                "Campo pai= transp / Campo alterado= qVol / Valor novo= 3",
                                                seq, agora(), 2);
        return s->EnviarEventos({evento(cert.emitente, e)}, "2").eventos.at(0);
    };
    const auto primeira = cce(1);
    ASSERT_TRUE(primeira.resultado.has_value());
    EXPECT_EQ(primeira.resultado->cStat, 135) << primeira.resultado->xMotivo;
    EXPECT_EQ(errosDeSchema("procCCeNFe_v1.00.xsd", primeira.procEventoNFe), "");
    EXPECT_FALSE(primeira.resultado->xmlInfEvento.empty());
    // The order of calls matters. 3 before 2 is out of sequence, 2 is accepted, and 2 again is a
    // duplicate.
    EXPECT_EQ(cce(3).resultado->cStat, 594); // out of sequence
    EXPECT_EQ(cce(2).resultado->cStat, 135);
    EXPECT_EQ(cce(2).resultado->cStat, 573);

    const auto canc = nfe::eventoCancelamento(prot.chNFe, cert.emitente.cnpj, prot.nProt,
                                              "Cancelamento depois da carta", agora(), 2);
    ASSERT_EQ(s->EnviarEventos({evento(cert.emitente, canc)}, "3").eventos[0].resultado->cStat, 135);
    // After the cancellation, even the next valid sequence number, 3, gets 580.
    EXPECT_EQ(cce(3).resultado->cStat, 580); // a cancelled note takes no more letters
}

// Each of the four recipient event types must be registered by the national environment (cOrgao
// 91). The same event sent by the emitter gets 575.
TEST_F(Sefaz, ManifestacoesDoDestinatarioVaoAoAmbienteNacional) {
    const auto prot = autorizar(7001);
    auto dest = servicos(cert.destinatario);
    const struct {
        const char* tipo;
        const char* xJust;
    } casos[] = {
        {"210210", ""}, {"210200", ""}, {"210220", ""}, {"210240", "Operacao nao realizada por desistencia"}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tipo);
        const auto e =
            nfe::eventoManifestacao(prot.chNFe, cert.destinatario.cnpj, c.tipo, c.xJust, agora(), 2);
        const auto r = dest->EnviarEventos({evento(cert.destinatario, e)}, "4");
        ASSERT_TRUE(r.eventos[0].resultado.has_value()) << r.retorno.xMotivo;
        EXPECT_EQ(r.eventos[0].resultado->cStat, 135) << r.eventos[0].resultado->xMotivo;
        EXPECT_EQ(r.retorno.cOrgao, "91");
        EXPECT_EQ(errosDeSchema("procConfRecebtoNFe_v1.00.xsd", r.eventos[0].procEventoNFe), "");
    }
    // The emitter is not the recipient.
    const auto e = nfe::eventoManifestacao(prot.chNFe, cert.emitente.cnpj, "210210", "", agora(), 2);
    EXPECT_EQ(emitente()->EnviarEventos({evento(cert.emitente, e)}, "5").eventos[0].resultado->cStat, 575);
}

TEST_F(Sefaz, InutilizacaoESuasRecusas) {
    // Authorizing 8005 first makes the 8001-8009 range contain a used number, which gives 241.
    autorizar(8005);
    auto s = emitente();
    auto inutilizar = [&](int ini, int fim) {
        nfe::TInutNFe i;
        i.tpAmb = 2;
        i.cUF = 35;
        i.ano = 24;
        i.CNPJ = cert.emitente.cnpj;
        i.mod = 55;
        i.serie = 1;
        i.nNFIni = ini;
        i.nNFFin = fim;
        i.xJust = "Numeracao pulada por falha no sistema";
        return s->Inutilizar(cert.emitente.assinador.assinarInutilizacao(nfe::gerarXmlInutilizacao(i)));
    };
    // 8010-8020 is voided (102) with a 15-character protocol and a signed procInutNFe. Repeating
    // it gives 563, and 8015-8030 overlaps it, giving 256.
    const auto ok = inutilizar(8010, 8020);
    EXPECT_EQ(ok.retorno.cStat, 102) << ok.retorno.xMotivo;
    EXPECT_EQ(ok.retorno.nProt.size(), 15u);
    EXPECT_EQ(errosDeSchema("retInutNFe_v4.00.xsd", ok.retorno.xml), "");
    EXPECT_EQ(errosDeSchema("procInutNFe_v4.00.xsd", ok.procInutNFe), "");
    EXPECT_TRUE(assinaturaValida(ok.procInutNFe, "inutNFe"));

    const struct {
        const char* caso;
        int ini, fim, cStat;
    } casos[] = {{"mesma faixa", 8010, 8020, 563},
                 {"faixa sobreposta", 8015, 8030, 256},
                 {"número usado", 8001, 8009, 241}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        const auto r = inutilizar(c.ini, c.fim);
        EXPECT_EQ(r.retorno.cStat, c.cStat) << r.retorno.xMotivo;
        EXPECT_TRUE(r.procInutNFe.empty());
    }
    // A voided number cannot be authorized.
    EXPECT_EQ(s->Autorizar({notaAssinada(cert.emitente, 8012)}, "1").cStat, 206);
}

// What the schema cannot say the authorizer still refuses: an emission date outside its window (more
// than 30 days old, or more than 5 minutes after the receipt) and a GTIN whose check digit is wrong,
// with the item named so that the issuer can repair it.
TEST_F(Sefaz, DataDeEmissaoEGtinForaDasRegrasDoAutorizador) {
    using namespace std::chrono;
    // Emission instant relative to the real clock, truncated to whole seconds, so the 30-day and
    // 5-minute windows are measured against the receipt.
    const auto emitidaEm = [](system_clock::duration desdeAgora) {
        return nfe::DataHora::deInstante(floor<seconds>(system_clock::now() + desdeAgora), -180);
    };
    // An empty motivo always passes the starts-with check, so authorized cases check only cStat.
    struct Caso {
        const char* nome;
        int itens;
        std::function<void(nfe::TNFe&)> muda;
        int cStat;
        std::string motivo; // the start of xMotivo
    } casos[] = {
        {"emitida há 29 dias", 1, [&](nfe::TNFe& n) { n.Ide.dhEmi = emitidaEm(-days(29)); }, 100, ""},
        {"emitida há 31 dias", 1, [&](nfe::TNFe& n) { n.Ide.dhEmi = emitidaEm(-days(31)); }, 228,
         "Rejeição: Data de Emissão muito atrasada"},
        {"emitida em 2024", 1, [&](nfe::TNFe& n) { n.Ide.dhEmi = nfe::DataHora::parse("2024-05-10T14:03:09-03:00"); },
         228, "Rejeição: Data de Emissão muito atrasada"},
        {"emitida daqui a 1 minuto", 1, [&](nfe::TNFe& n) { n.Ide.dhEmi = emitidaEm(minutes(1)); }, 100, ""},
        {"emitida daqui a 1 hora", 1, [&](nfe::TNFe& n) { n.Ide.dhEmi = emitidaEm(hours(1)); }, 703,
         "Rejeição: Data-Hora de Emissão posterior ao horário de recebimento"},
        {"GTIN-8, GTIN-12 e GTIN-14 certos", 3,
         [](nfe::TNFe& n) {
             // Valid check digits for lengths 8, 12 and 14. For example, the weights 3,1,3,1,3,1,3
             // over 9638507 sum to 86, so the check digit is 4. 96385075 in the cEANTrib case is
             // one off.
             n.Det[0].Prod.cEAN = n.Det[0].Prod.cEANTrib = "96385074";
             n.Det[1].Prod.cEAN = n.Det[1].Prod.cEANTrib = "012345678905";
             n.Det[2].Prod.cEAN = n.Det[2].Prod.cEANTrib = "17891234567892";
         },
         100, ""},
        {"cEAN do item 2 com dígito errado", 2,
         [](nfe::TNFe& n) {
             // Only item 2 is wrong, and the rejection must name nItem:2.
             n.Det[1].Prod.cEAN = n.Det[1].Prod.cEANTrib = "7891234567890";
         },
         611, "Rejeição: GTIN do produto (cEAN) inválido [nItem:2]"},
        {"cEANTrib com dígito errado", 1, [](nfe::TNFe& n) { n.Det[0].Prod.cEANTrib = "96385075"; }, 612,
         "Rejeição: GTIN da unidade tributável (cEANTrib) inválido [nItem:1]"},
    };
    int nNF = 5001;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        std::vector<nfe::TDet> itens;
        for (int i = 1; i <= c.itens; ++i)
            itens.push_back(itemModelo(i));
        // Builds a note with c.itens model items, numbered 1 up to c.itens.
        auto n = notaModelo(cert.emitente.cnpj, "EMPRESA EMITENTE DE TESTES LTDA", "22333444000181", itens);
        n.Ide.nNF = nNF;
        // cNF follows nNF, so every case has its own key. Post-increment moves to the next number
        // for the next case.
        n.Ide.cNF = 10000000 + nNF++;
        // A recent date is set before muda, so the date cases override it while the GTIN cases
        // keep a date inside the window.
        n.Ide.dhEmi = dhEmiRecente();
        c.muda(n);
        const auto r = emitente()->Autorizar({notaAssinada(cert.emitente, n)}, "1");
        EXPECT_EQ(r.cStat, c.cStat) << r.xMotivo;
        EXPECT_EQ(r.xMotivo.rfind(c.motivo, 0), 0u) << r.xMotivo;
    }
}

} // namespace
