// The transport against the simulator: who may talk (client certificates, trust chain, TLS version),
// every misbehaviour ending in a clear error or a non-success status, the receipt-query waits, the
// kept request/answer files, the simulator's state across a restart and its standalone use.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include <sys/wait.h>

#include "AmbienteSefaz.h"
#include "ProxyTeste.h"
#include "nfe/Evento.h"
#include "nfe/ws/Soap.h"

using namespace kestrova;
using namespace kestrova::teste;
using nfe::ws::ErroWebService;
using nfe::ws::ServicosSefaz;

namespace {

class SefazTransporte : public ::testing::Test {
protected:
    // Certificados::get() is held by reference, so every test in the fixture reads the same
    // certificate set and its files.
    Certificados& cert = Certificados::get();
    log::Log log;

    // The configuration is taken by value and moved in, so a caller can keep changing its own copy
    // for the next client; every service built here writes to the fixture's log.
    ServicosSefaz servicos(const nfe::ws::TabelaWebServices& t, nfe::ws::ConfiguracaoSefaz c) {
        return ServicosSefaz(t, std::move(c), log);
    }
};

// Each bad client setup must end as a Comunicacao error whose text holds the expected fragment;
// the last line shows the same simulator serves a correct setup, so each failure comes from the
// setup alone.
TEST_F(SefazTransporte, SoClientesComCertificadoDaCaConfiavelSaoAtendidos) {
    Simulador sim;
    const auto tabela = tabelaPara(sim);
    auto semCertificado = configuracao(cert.emitente);
    // An empty identity leaves the client with no certificate to present.
    semCertificado.transporte.identity = {};
    auto outraCa = configuracao(cert.estranha);
    auto senhaErrada = configuracao(cert.emitente);
    // The PFX is built with password "certa" and opened with "errada", so the failure comes from
    // loading the key, before any connection.
    senhaErrada.transporte.identity.format = http::ClientIdentity::Format::Pkcs12;
    senhaErrada.transporte.identity.certificate = cert.emitente.emitido.pfx("certa");
    senhaErrada.transporte.identity.password = "errada";
    auto semCadeia = configuracao(cert.emitente);
    // The trusted CA file is one that did not sign the simulator's certificate, so the client must
    // refuse the server.
    semCadeia.transporte.caFile = cert.arquivo("outra-ca.pem").string();

    const struct {
        const char* caso;
        nfe::ws::ConfiguracaoSefaz config;
        const char* texto;
    } casos[] = {
        {"sem certificado", semCertificado, "Nenhum certificado digital"},
        // The refusal arrives as a TLS alert or, when the reset overtakes it, as a closed connection.
        {"certificado de outra CA", outraCa, "certificado digital"},
        {"senha do PFX errada", senhaErrada, "certificado digital da empresa"},
        {"servidor fora da cadeia configurada", semCadeia, "Certificado do servidor da SEFAZ"}};
    // Each case builds a new ServicosSefaz, so no connection or TLS session from an earlier case
    // is reused.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        auto s = servicos(tabela, c.config);
        const auto e = erroDe([&] { s.StatusServico(); });
        EXPECT_EQ(e.tipo(), ErroWebService::Tipo::Comunicacao);
        // Matching a fragment rather than the whole message lets the TLS-alert and
        // closed-connection forms of the same refusal both pass.
        EXPECT_NE(std::string(e.what()).find(c.texto), std::string::npos) << e.what();
    }
    EXPECT_EQ(servicos(tabela, configuracao(cert.emitente)).StatusServico().cStat, 107);
}

TEST_F(SefazTransporte, PassaPeloProxyConfiguradoComUsuarioESenha) {
    Simulador sim;
    ProxyTeste proxy;
    auto config = configuracao(cert.emitente);
    config.transporte.proxyHost = "127.0.0.1";
    config.transporte.proxyPort = proxy.porta();
    config.transporte.proxyUser = "usuario";
    config.transporte.proxyPassword = "segredo";
    auto s = servicos(tabelaPara(sim), config);
    EXPECT_EQ(s.StatusServico().cStat, 107);
    // Exactly one recorded request shows the status call went through a single CONNECT tunnel.
    ASSERT_EQ(proxy.pedidos().size(), 1u);
    // The CONNECT target is the simulator's address and port, so the proxy relayed to the real
    // server.
    EXPECT_EQ(proxy.pedidos()[0], "CONNECT 127.0.0.1:" + std::to_string(sim.porta()) + " HTTP/1.1");
    EXPECT_EQ(proxy.autorizacoes()[0], "Basic dXN1YXJpbzpzZWdyZWRv"); // usuario:segredo

    // A proxy that is not there is a connection failure, named as such.
    config.transporte.proxyPort = 1;
    // A new service is built from the changed config; the earlier one keeps the proxy it was built
    // with.
    auto semProxy = servicos(tabelaPara(sim), config);
    const auto e = erroDe([&] { semProxy.StatusServico(); });
    EXPECT_EQ(e.tipo(), ErroWebService::Tipo::Comunicacao);
    EXPECT_NE(std::string(e.what()).find("Não foi possível conectar"), std::string::npos) << e.what();
}

TEST_F(SefazTransporte, ServidorComTlsAntigoERecusado) {
    // The simulator offers at most TLS 1.1, and the client must refuse it with a message naming
    // TLS.
    Simulador sim({"--tls-max", "1.1"});
    const auto tabela = tabelaPara(sim);
    auto s = servicos(tabela, configuracao(cert.emitente));
    const auto e = erroDe([&] { s.StatusServico(); });
    EXPECT_EQ(e.tipo(), ErroWebService::Tipo::Comunicacao);
    EXPECT_NE(std::string(e.what()).find("TLS"), std::string::npos) << e.what();
}

TEST_F(SefazTransporte, CadaFalhaTerminaEmErroClaroNuncaEmSucesso) {
    Simulador sim;
    const auto tabela = tabelaPara(sim);
    auto config = configuracao(cert.emitente);
    // 700 ms sits between the delays used: the 1500 ms delay passes it and must be a time-out, the
    // 200 ms delay at the end stays under it.
    config.TimeOut = std::chrono::milliseconds(700);
    const struct {
        const char* regra;
        ErroWebService::Tipo tipo;
        const char* texto;
    } casos[] = {
        {"servico=NfeStatusServico;acao=tempo;vezes=1", ErroWebService::Tipo::TempoEsgotado,
         "Tempo esgotado"},
        {"servico=NfeStatusServico;acao=atraso;atraso_ms=1500;vezes=1", ErroWebService::Tipo::TempoEsgotado,
         "Tempo esgotado"},
        {"servico=NfeStatusServico;acao=http500;vezes=1", ErroWebService::Tipo::RespostaHttp, "HTTP 500"},
        {"servico=NfeStatusServico;acao=xml;vezes=1", ErroWebService::Tipo::RespostaInvalida,
         "Resposta inválida"},
        // A reset over a kept connection is tried once more over a new one: only resets that go on fail.
        {"servico=NfeStatusServico;acao=reset", ErroWebService::Tipo::Comunicacao, "interrompida"},
    };
    // One client serves every case, so the test also shows it recovers after each kind of failure.
    auto s = servicos(tabela, config);
    for (const auto& c : casos) {
        SCOPED_TRACE(c.regra);
        // Rules with vezes=1 act on one call only; the reset rule has no count and stays until
        // limparFalhas.
        sim.falha(c.regra);
        const auto e = erroDe([&] { s.StatusServico(); });
        EXPECT_EQ(e.tipo(), c.tipo);
        EXPECT_NE(std::string(e.what()).find(c.texto), std::string::npos) << e.what();
        // Whatever the failure, the error names the service that failed.
        EXPECT_EQ(e.servico(), "NfeStatusServico");
        sim.limparFalhas();
        // The same client goes on working once the rule is gone.
        EXPECT_EQ(s.StatusServico().cStat, 107);
    }
    // A short delay within the time-out is only a delay.
    sim.falha("servico=NfeStatusServico;acao=atraso;atraso_ms=200;vezes=1");
    const auto inicio = std::chrono::steady_clock::now();
    EXPECT_EQ(s.StatusServico().cStat, 107);
    // An elapsed time of at least 200 ms shows the delay was really applied, so the 107 came after
    // waiting.
    EXPECT_GE(std::chrono::steady_clock::now() - inicio, std::chrono::milliseconds(200));
}

TEST_F(SefazTransporte, ConexaoFechadaPeloServidorNaPausaEReabertaSemErro) {
    // The server closes connections idle for a second; the client resumes its TLS session on the next
    // connection, as it would after a pause between invoices.
    Simulador sim({"--conexao-ociosa-s", "1"});
    const auto tabela = tabelaPara(sim);
    auto s = servicos(tabela, configuracao(cert.emitente));
    EXPECT_EQ(s.StatusServico().cStat, 107);
    for (int pausa = 0; pausa < 2; ++pausa) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        SCOPED_TRACE(pausa);
        EXPECT_EQ(s.StatusServico().cStat, 107);
        // The note number changes with each pass (9201, 9202), so each send is a new note.
        const std::string nota = notaAssinada(cert.emitente, 9201 + pausa);
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        // The lot number follows the pass: "1", then "2".
        const auto r = s.Autorizar({nota}, std::to_string(pausa + 1));
        EXPECT_EQ(r.cStat, 100) << r.xMotivo;
    }
    // A reset while a note is being sent may come after SEFAZ received it: the send is not repeated
    // behind the caller's back, and the error says the message may have arrived.
    const std::string nota = notaAssinada(cert.emitente, 9210);
    sim.falha("servico=NfeAutorizacao;acao=reset");
    const auto e = erroDe([&] { s.Autorizar({nota}, "9"); });
    // nadaEnviado() false tells the caller the note may have reached SEFAZ, so a blind resend is
    // theirs to decide.
    EXPECT_FALSE(e.nadaEnviado());
    sim.limparFalhas();
    // A status call after the failed send shows the client still works.
    EXPECT_EQ(s.StatusServico().cStat, 107);
}

TEST_F(SefazTransporte, StatusEscolhidoDenegacaoERejeicaoPorChave) {
    Simulador sim;
    const auto tabela = tabelaPara(sim);
    auto s = servicos(tabela, configuracao(cert.emitente));

    // A cstat rule makes the simulator answer with the given code for one call.
    sim.falha("servico=NfeStatusServico;acao=cstat;cStat=109;vezes=1");
    EXPECT_EQ(s.StatusServico().cStat, 109);
    sim.falha("servico=NfeAutorizacao;acao=cstat;cStat=656;vezes=1");
    const auto bloqueio = s.Autorizar({notaAssinada(cert.emitente, 9001)}, "1");
    EXPECT_EQ(bloqueio.cStat, 656);
    EXPECT_EQ(bloqueio.xMotivo, "Rejeição: Consumo Indevido");
    // A lot refused as a whole carries no nfeProc for its notes.
    EXPECT_TRUE(bloqueio.notas[0].nfeProc.empty());

    const std::string denegada = notaAssinada(cert.emitente, 9002);
    // The key is the 44 characters after `Id="NFe`; that literal has 7 characters, hence the +7.
    const std::string chave = denegada.substr(denegada.find("Id=\"NFe") + 7, 44);
    // This rule has no count, so the denial stays on the key and the later key query also returns
    // 302.
    sim.falha("chave=" + chave + ";acao=denegar;cStat=302");
    const auto d = s.Autorizar({denegada}, "2");
    EXPECT_EQ(d.cStat, 302) << d.xMotivo;
    EXPECT_FALSE(d.notas[0].nfeProc.empty()); // a denied note keeps its protocol
    EXPECT_EQ(s.ConsultarChave(chave).cStat, 302);

    const std::string rejeitada = notaAssinada(cert.emitente, 9003);
    sim.falha("chave=" + rejeitada.substr(rejeitada.find("Id=\"NFe") + 7, 44) +
              ";acao=rejeitar;cStat=778;xMotivo=Rejeição: Informado NCM inexistente [nItem:1];vezes=1");
    const auto r = s.Autorizar({rejeitada}, "3");
    EXPECT_EQ(r.cStat, 778);
    EXPECT_EQ(r.xMotivo, "Rejeição: Informado NCM inexistente [nItem:1]");
    // The rejection rule had vezes=1 and nothing of the rejected note was kept, so the same note
    // sent again in lot "4" gets 100.
    EXPECT_EQ(s.Autorizar({rejeitada}, "4").cStat, 100); // nothing was kept of the rejected one
}

TEST_F(SefazTransporte, TempoEsgotadoNoEnvioEDepoisConsultaPelaChave) {
    Simulador sim;
    const auto tabela = tabelaPara(sim);
    auto config = configuracao(cert.emitente);
    config.TimeOut = std::chrono::milliseconds(500);
    auto s = servicos(tabela, config);
    const std::string nota = notaAssinada(cert.emitente, 9101);
    // Here the simulator stores the note but never answers, so the client times out after 500 ms.
    sim.falha("servico=NfeAutorizacao;acao=tempo;vezes=1"); // processed, the answer never comes
    const auto e = erroDe([&] { s.Autorizar({nota}, "1"); });
    EXPECT_EQ(e.tipo(), ErroWebService::Tipo::TempoEsgotado);
    // A second send of the same note gets 204, which shows the first was stored although its
    // answer was lost; the key query then finds it authorized.
    EXPECT_EQ(s.Autorizar({nota}, "2").cStat, 204);
    const std::string chave = nota.substr(nota.find("Id=\"NFe") + 7, 44);
    EXPECT_EQ(s.ConsultarChave(chave).cStat, 100);
}

TEST_F(SefazTransporte, ConsultaDoReciboEsperaOProcessamento) {
    // With 400 ms of processing and a 100 ms interval, the receipt query must wait and ask again
    // several times.
    Simulador sim({"--processamento-ms", "400"});
    const auto tabela = tabelaPara(sim);
    auto config = configuracao(cert.emitente);
    config.Tentativas = 10;
    config.IntervaloTentativas = std::chrono::milliseconds(100);
    std::vector<std::chrono::milliseconds> esperas;
    auto s = servicos(tabela, config);
    // definirEspera replaces the wait between receipt queries; this one records each wait and
    // still sleeps it, so both the count and the length of the waits can be checked.
    s.definirEspera([&](std::chrono::milliseconds t) {
        esperas.push_back(t);
        std::this_thread::sleep_for(t);
    });
    const auto r = s.Autorizar({notaAssinada(cert.emitente, 9201), notaAssinada(cert.emitente, 9202)}, "1");
    EXPECT_EQ(r.cStat, 100) << r.xMotivo;
    EXPECT_GE(esperas.size(), 2u); // at least two answers 105 before 104
    // Each recorded wait equals IntervaloTentativas.
    for (auto t : esperas)
        EXPECT_EQ(t, std::chrono::milliseconds(100));

    // Too few attempts: the lot stays in processing, which is no success; its receipt is kept.
    config.Tentativas = 2;
    config.AguardarConsultaRet = std::chrono::milliseconds(0);
    // Two attempts 10 ms apart with no first wait end long before the 400 ms of processing, so the
    // lot is still at 105 when the attempts run out.
    config.IntervaloTentativas = std::chrono::milliseconds(10);
    auto pouco = servicos(tabela, config);
    const auto emProcessamento =
        pouco.Autorizar({notaAssinada(cert.emitente, 9203), notaAssinada(cert.emitente, 9204)}, "2");
    EXPECT_EQ(emProcessamento.cStat, 105);
    // The receipt number is kept on the result, 15 characters long, for a later query.
    EXPECT_EQ(emProcessamento.nRec.size(), 15u);
    EXPECT_TRUE(emProcessamento.notas[0].nfeProc.empty());

    // Receipt queries that all fail leave the receipt number and the reason.
    sim.falha("servico=NfeRetAutorizacao;acao=http500;vezes=2");
    const auto falhou =
        pouco.Autorizar({notaAssinada(cert.emitente, 9205), notaAssinada(cert.emitente, 9206)}, "3");
    EXPECT_EQ(falhou.cStat, 103);
    EXPECT_NE(falhou.xMotivo.find("HTTP 500"), std::string::npos) << falhou.xMotivo;
    EXPECT_NE(falhou.xMotivo.find(falhou.nRec), std::string::npos);
    // After more than the 400 ms of processing, a query by the kept receipt finds the lot done.
    std::this_thread::sleep_for(std::chrono::milliseconds(450)); // the simulator's processing time
    EXPECT_EQ(pouco.ConsultarRecibo(falhou.nRec).cStat, 104);
}

TEST_F(SefazTransporte, GuardaPedidosERespostasQuandoPedido) {
    Simulador sim;
    const auto tabela = tabelaPara(sim);
    auto config = configuracao(cert.emitente);
    // With both switches on, each exchange is saved as the bare message and as its SOAP envelope;
    // lot files take the lot number "4321", key-query files take the key.
    config.SalvarMensagens = true;
    config.SalvarSOAP = true;
    config.PathSalvar = cert.pasta / "tmp_log";
    auto s = servicos(tabela, config);
    const std::string nota = notaAssinada(cert.emitente, 9301);
    const std::string chave = nota.substr(nota.find("Id=\"NFe") + 7, 44);
    ASSERT_EQ(s.Autorizar({nota}, "4321").cStat, 100);
    s.ConsultarChave(chave);
    for (const char* nome :
         {"4321-env-lot.xml", "4321-env-lot-soap.xml", "4321-rec.xml", "4321-rec-soap.xml"}) {
        SCOPED_TRACE(nome);
        EXPECT_TRUE(std::filesystem::exists(config.PathSalvar / nome));
    }
    EXPECT_TRUE(std::filesystem::exists(config.PathSalvar / (chave + "-ped-sit.xml")));
    EXPECT_TRUE(std::filesystem::exists(config.PathSalvar / (chave + "-sit.xml")));
    std::ifstream rec(config.PathSalvar / "4321-rec.xml");
    const std::string texto((std::istreambuf_iterator<char>(rec)), std::istreambuf_iterator<char>());
    // The saved answer must pass the schema; an empty string means no schema errors.
    EXPECT_EQ(errosDeSchema("retEnviNFe_v4.00.xsd", texto), "");
}

TEST_F(SefazTransporte, EstadoDoSimuladorSobreviveAoReinicio) {
    const auto arquivo = cert.pasta / "estado-sim.txt";
    // The state file is removed first, so the first simulator starts with no earlier state.
    std::filesystem::remove(arquivo);
    const std::string nota = notaAssinada(cert.emitente, 9401);
    const std::string chave = nota.substr(nota.find("Id=\"NFe") + 7, 44);
    std::string nProt;
    {
        Simulador sim({"--estado", arquivo.string()});
        auto s = servicos(tabelaPara(sim), configuracao(cert.emitente));
        const auto r = s.Autorizar({nota}, "1");
        ASSERT_EQ(r.cStat, 100);
        nProt = r.nProt;
        // The authorization is aged in the simulator before it stops, so the age must survive the
        // restart as well.
        sim.envelhecer(chave, 30);
        // A zero exit code from parar shows the first simulator ended normally before the second
        // one reads the file.
        EXPECT_EQ(sim.parar(), 0);
    }
    // The second simulator reads the same state file, so the key query and the resend below answer
    // from restored state.
    Simulador sim({"--estado", arquivo.string()});
    auto s = servicos(tabelaPara(sim), configuracao(cert.emitente));
    EXPECT_EQ(s.ConsultarChave(chave).cStat, 100);
    EXPECT_EQ(s.Autorizar({nota}, "2").cStat, 204);
    EXPECT_NE(sim.estado().find(chave), std::string::npos);
    // The authorization instant came back too: the cancellation is past its 24 hours.
    const auto canc = nfe::eventoCancelamento(chave, cert.emitente.cnpj, nProt, "Cancelamento depois do prazo",
                                              nfe::DataHora::parse("2024-05-10T15:00:00-03:00"), 2);
    // Return code 501 for the cancellation holds only if the aged authorization instant was
    // restored from the file.
    const auto e = s.EnviarEventos({cert.emitente.assinador.assinarEvento(nfe::gerarXmlEvento(canc))}, "3");
    ASSERT_EQ(e.retorno.retEvento.size(), 1u);
    EXPECT_EQ(e.retorno.retEvento[0].cStat, 501);
}

// Posts raw SOAP through http::Client, bypassing ServicosSefaz, to check the simulator's own
// answers to requests it should not accept.
TEST_F(SefazTransporte, PedidosForaDoPadraoRecebemFalhaSoap) {
    Simulador sim;
    http::ClientOptions o;
    o.caFile = cert.arquivo("ca.pem").string();
    o.identity = cert.emitente.identidade();
    http::Client cliente(o);
    const std::string status =
        "<consStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><tpAmb>2"
        "</tpAmb><cUF>35</cUF><xServ>STATUS</xServ></consStatServ>";
    const std::string url = sim.base() + "/ws/nfestatusservico4.asmx";
    // A well-formed request first gets 200, so each failure below comes only from the part that
    // case changes.
    const auto ok = cliente.post(url, nfe::ws::montarEnvelope(status, "NFeStatusServico4"),
                                 nfe::ws::cabecalhosSoap("NFeStatusServico4", "nfeStatusServicoNF"));
    EXPECT_EQ(ok.status, 200);
    const struct {
        const char* caso;
        std::string url, corpo, tipo;
        long status;
    } casos[] = {
        {"SOAP 1.1", url, nfe::ws::montarEnvelope(status, "NFeStatusServico4"), "Content-Type: text/xml",
         415},
        {"namespace de outro serviço", url, nfe::ws::montarEnvelope(status, "NFeAutorizacao4"),
         "Content-Type: application/soap+xml", 500},
        {"caminho desconhecido", sim.base() + "/ws/nada.asmx",
         nfe::ws::montarEnvelope(status, "NFeStatusServico4"), "Content-Type: application/soap+xml", 404},
        {"XML quebrado", url, "<soap12:Envelope", "Content-Type: application/soap+xml", 500},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        const auto r = cliente.post(c.url, c.corpo, {c.tipo});
        EXPECT_EQ(r.status, c.status);
        // Whatever the HTTP status, the body must contain a SOAP Fault.
        EXPECT_NE(r.body.find("Fault"), std::string::npos) << r.body;
    }
}

TEST(SefazSimulador, AjudaEOpcaoDesconhecida) {
    auto rodar = [](const std::string& args, std::string& saida) {
        // Runs the simulator binary with the given arguments; 2>&1 sends error messages into the
        // same pipe so they are captured too.
        FILE* p = ::popen((binarioSimulador() + " " + args + " 2>&1").c_str(), "r");
        char b[4096];
        saida.clear();
        // fgets reads at most 4095 characters per call; appending each chunk keeps the whole
        // output, long lines included.
        while (std::fgets(b, sizeof b, p))
            saida += b;
        const int rc = ::pclose(p);
        // Returns the exit code, or -1 when the process did not exit normally, for example after a
        // signal.
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    };
    std::string saida;
    EXPECT_EQ(rodar("--help", saida), 0);
    EXPECT_NE(saida.find("--falha REGRA"), std::string::npos);
    EXPECT_NE(saida.find("/sim/falhas"), std::string::npos);
    EXPECT_NE(saida.find("--prazo-cancelamento-h"), std::string::npos);
    EXPECT_NE(saida.find("/sim/envelhecer"), std::string::npos);
    EXPECT_NE(saida.find("--csc CNPJ=ID:TOKEN"), std::string::npos);
    EXPECT_NE(saida.find("/sim/csc"), std::string::npos);
    EXPECT_NE(saida.find("NFC-e (modelo 65"), std::string::npos);
    // An unknown option exits with code 2 and says so.
    EXPECT_EQ(rodar("--nada", saida), 2);
    EXPECT_NE(saida.find("opção desconhecida"), std::string::npos);
    // A malformed CSC is refused at start, without echoing the token.
    EXPECT_EQ(rodar("--csc 11222333000181=A1:SEGREDO-DO-CSC", saida), 2);
    EXPECT_EQ(saida.find("SEGREDO-DO-CSC"), std::string::npos) << saida;
    // Exit code 1 here, and the message points to --gerar-certificados.
    EXPECT_EQ(rodar("--porta 0", saida), 1); // no certificates given
    EXPECT_NE(saida.find("--gerar-certificados"), std::string::npos);
}

} // namespace
