// The whole road of an invoice on a real installation: the ERP queues a request in Notas_txt, the
// polling cycle hands it to the invoice reader, the fiscal engine builds, signs and sends it to the
// SEFAZ simulator over mutual TLS, and the answer comes back in NOTAS_TXT_RET with the stored files.
#include <gtest/gtest.h>

#include <fstream>

#include "DatasRecentes.h"
#include "fluxo/AmbienteFluxo.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "exchange/TfrmFiles.h"
#include "nfe/NotaArmazenada.h"
#include "shell/TfrmPrincipal.h"

using namespace kestrova;
using namespace kestrova::teste;
namespace fs = std::filesystem;

namespace {

class DbFluxoAutorizacao : public AmbienteFluxo {
protected:
    std::int64_t statusNota(long long nNota) {
        const auto l = linhaNota(nNota);
        return l ? l->status : -1;
    }
};

TEST_F(DbFluxoAutorizacao, QueuedInvoiceIsAuthorizedStoredAndAnswered) {
    enfileira(10, 123, 1, pedido("nfe_venda_icms00.txt"));
    ciclo();

    // What the answer and the authorized note say is the golden case of this request (DbPedidosGolden).
    EXPECT_EQ(respostas(123).size(), 1u);
    EXPECT_EQ(statusNota(123), 2);

    const auto proc = arquivos("-procNfe.xml");
    ASSERT_EQ(proc.size(), 1u);
    const std::string xml = le(proc[0]);
    const auto nota = nfe::carregarNota(xml);
    EXPECT_TRUE(nota.temProtocolo);
    EXPECT_EQ(nota.cStat, 100);
    EXPECT_EQ(proc[0].parent_path().filename(), "xml_proc");
    EXPECT_EQ(teste::errosDeSchema("procNFe_v4.00.xsd", xml), "");
    EXPECT_TRUE(teste::assinaturaValida(xml, "NFe"));
    // The signed note without protocol and the send log of the key.
    EXPECT_EQ(arquivos(nota.chave + "-Nfe.xml").size(), 1u);
    const auto logs = arquivos(".txt");
    bool logDoEnvio = false;
    for (const auto& l : logs)
        if (l.filename().string().rfind(nota.chave + "_", 0) == 0) {
            const std::string t = le(l);
            logDoEnvio = t.rfind("Lote: ", 0) == 0 && t.find("Ret: 100") != std::string::npos &&
                         t.find("Mensagem OK^100^") != std::string::npos;
        }
    EXPECT_TRUE(logDoEnvio);
}

TEST_F(DbFluxoAutorizacao, RejectionIsWordedWithTheCompanysText) {
    m_sim->falha("servico=NfeAutorizacao;acao=rejeitar;cStat=539");
    enfileira(10, 123, 1, pedido("nfe_venda_icms00.txt"));
    ciclo();

    const auto r = respostas(123);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].rfind("Resultado=539\r\nMensagem=Não confirmada: 123->539-Rejeicao: Duplicidade com "
                         "diferença na chave (texto da empresa)",
                         0),
              0u)
        << r[0];
    EXPECT_EQ(statusNota(123), 1);
    EXPECT_TRUE(arquivos("-procNfe.xml").empty());
}

TEST_F(DbFluxoAutorizacao, TimedOutSendIsAnsweredByTheQueryNeverSentTwice) {
    // SEFAZ authorizes the note but its answer never comes: the query by key tells the truth at once.
    m_sim->falha("servico=NfeAutorizacao;acao=tempo;processar=sim;vezes=1");
    enfileira(10, 123, 1, pedido("nfe_venda_icms00.txt"));
    ciclo();

    auto r = respostas(123);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].rfind("Resultado=100", 0), 0u) << r[0];
    EXPECT_EQ(statusNota(123), 2);

    // The ERP asks again: the query finds the note authorized, nothing is sent again.
    m_sim->falha("servico=NfeAutorizacao;acao=cstat;cStat=999");
    enfileira(11, 123, 1, pedido("nfe_venda_icms00.txt"));
    ciclo();
    r = respostas(123);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].rfind("Resultado=100", 0), 0u) << r[0];
    EXPECT_EQ(statusNota(123), 2);
    const auto proc = arquivos("-procNfe.xml");
    ASSERT_EQ(proc.size(), 1u);
    EXPECT_EQ(nfe::carregarNotaArquivo(proc[0]).cStat, 100);
}

TEST_F(DbFluxoAutorizacao, RequestFileIsAuthorizedAndAnsweredByFile) {
    const fs::path pedidoArquivo = deixaArquivo(123, 1, pedido("nfe_venda_icms00.txt"));
    ciclo();

    const fs::path resposta = arquivoResposta(123, 1);
    ASSERT_TRUE(fs::exists(resposta)) << vistos();
    const std::string texto = le(resposta);
    EXPECT_EQ(texto.rfind("Resultado=100\r\nMensagem=Autorizado o uso da NF-e\r\nRecibo=", 0), 0u) << texto;
    EXPECT_FALSE(fs::exists(pedidoArquivo));
    EXPECT_TRUE(respostas(123).empty());
    EXPECT_EQ(statusNota(123), 2);

    const auto proc = arquivos("-procNfe.xml");
    ASSERT_EQ(proc.size(), 1u);
    const std::string xml = le(proc[0]);
    const auto nota = nfe::carregarNota(xml);
    EXPECT_EQ(nota.cStat, 100);
    EXPECT_NE(texto.find("ChaveNFE=" + nota.chave + "\r\n"), std::string::npos) << texto;
    EXPECT_NE(texto.find("nProtocolo=" + nota.nProt + "\r\n"), std::string::npos) << texto;
    EXPECT_EQ(teste::errosDeSchema("procNFe_v4.00.xsd", xml), "");
    EXPECT_TRUE(teste::assinaturaValida(xml, "NFe"));
}


// The re-initialisation of the cycle configures the engine for the first company and asks SEFAZ for the
// service status before any request is read; a simulator out of operation is said in the same line.
TEST_F(DbFluxoAutorizacao, ReinitialisationConfiguresTheEngineAndChecksTheService) {
    struct Caso {
        const char* regra; // nullptr: the simulator as it is
        std::string situacao;
    } casos[] = {
        {nullptr, "em operação (Serviço em Operação)"},
        {"servico=NfeStatusServico;acao=cstat;cStat=109", "fora de operação (Serviço Paralisado sem Previsão)"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.regra ? c.regra : "normal");
        m_sim->limparFalhas();
        if (c.regra) m_sim->falha(c.regra);
        app->principal().OpenFile();
        ciclo();
        EXPECT_FALSE(app->principal().Reinicializar);
        EXPECT_EQ(app->motor().CnpjAtual(), kCnpjFluxo);
        EXPECT_FALSE(app->motor().HoraRecebimentoStatus().empty()) << vistos(); // SEFAZ's dhRecbto
        EXPECT_TRUE(m_inst->registrou("ciclo", "motor fiscal configurado para a empresa " + kCnpjFluxo +
                                                   "; status do serviço NFE: " + c.situacao))
            << vistos();
    }
}

// A request file may have the longest name the file system allows: it is taken, issued, answered and
// archived like any other.
TEST_F(DbFluxoAutorizacao, RequestFileWithTheLongestLegalNameIsIssued) {
    const std::string cauda = "#" + kCnpjFluxo + ".txt";
    const std::string nome = "Nota001000000123" + std::string(255 - 16 - cauda.size(), 'x') + cauda;
    ASSERT_EQ(nome.size(), 255u);
    fs::create_directories(m_com / "-fil");
    std::ofstream(m_com / "-fil" / nome, std::ios::binary) << pedido("nfe_venda_icms00.txt");
    ciclo();

    const auto resposta = respostaArquivo(123, 1);
    ASSERT_TRUE(resposta) << vistos();
    EXPECT_EQ(resposta->rfind("Resultado=100\r\n", 0), 0u) << *resposta;
    EXPECT_FALSE(fs::exists(m_com / "-fil" / nome));
    EXPECT_EQ(arquivos(nome).size(), 1u) << vistos(); // archived in the month folder's req
    EXPECT_EQ(arquivos(".parcial").size(), 0u);
}

// A note sent again under a key SEFAZ already holds is answered 204; the query by key finds it
// authorized, the authorized file is stored again and the send log says so.
TEST_F(DbFluxoAutorizacao, DuplicateSendIsAnsweredByTheQueryAndStoresTheAuthorizedFile) {
    enfileira(10, 123, 1, pedido("nfe_venda_icms00.txt"));
    ciclo();
    const auto linha = linhaNota(123);
    ASSERT_TRUE(linha);
    ASSERT_EQ(linha->status, 2) << vistos();
    auto proc = arquivos("-procNfe.xml");
    ASSERT_EQ(proc.size(), 1u);
    fs::remove(proc[0]);

    // The engine builds and sends the same staged note once more.
    auto& files = app->files();
    auto& motor = app->motor();
    motor.LerConfiguracao(kCnpjFluxo, files.PastaComunicacao, files.PastaBaseModelo, files.PastaMes);
    std::string r;
    motor.Processar_NFE("GERAR_ASSINAR", kCnpjFluxo, 123, 1, 55, r);
    ASSERT_EQ(r.rfind("OK^" + linha->chave, 0), 0u) << r;
    motor.Processar_NFE("ENVIAR", linha->chave, 0, 0, 55, r);
    EXPECT_EQ(r.rfind("OK^100^", 0), 0u) << r;
    EXPECT_NE(r.find(linha->protocolo), std::string::npos) << r;

    proc = arquivos("-procNfe.xml");
    ASSERT_EQ(proc.size(), 1u);
    const auto nota = nfe::carregarNotaArquivo(proc[0]);
    EXPECT_TRUE(nota.temProtocolo);
    EXPECT_EQ(nota.nProt, linha->protocolo);
    EXPECT_EQ(doLogEnvio(linha->chave, "Ret: "), "204");
    const std::string log = le(logsEnvio(linha->chave).back());
    EXPECT_NE(log.find("SALVOU OK - Depois da consulta\r\n" + proc[0].string()), std::string::npos) << log;
}

// SEFAZ's window for the emission date holds for every request: a request dated too far back (the
// sample as stored, from 2024) or in the future is answered with SEFAZ's rejection.
TEST_F(DbFluxoAutorizacao, EmissionDateOutsideSefazsWindowIsAnsweredWithTheRejection) {
    const std::string gravado = pedidoComoGravado("nfe_venda_icms00.txt");
    const int dias = diasParaOntem(gravado);
    const std::string atrasada = "Resultado=228\r\nMensagem=Rejeição: Data de Emissão muito atrasada";
    struct Caso {
        const char* nome;
        int deslocamento; // days added to the stored dates
        std::string resultado;
    } casos[] = {
        {"como gravado", 0, atrasada},
        {"há 40 dias", dias - 39, atrasada},
        {"depois de amanhã", dias + 3,
         "Resultado=703\r\nMensagem=Rejeição: Data-Hora de Emissão posterior ao horário de recebimento"},
        {"ontem", dias, "Resultado=100\r\n"},
    };
    long long numero = 601;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        enfileira(static_cast<int>(numero), numero, 1, comNumero(moveDatas(gravado, c.deslocamento), numero));
        ciclo();
        const auto r = respostas(numero);
        ASSERT_EQ(r.size(), 1u) << vistos();
        EXPECT_EQ(r[0].rfind(c.resultado, 0), 0u) << r[0];
        ++numero;
    }
}

// A GTIN SEFAZ refuses for its check digit is repaired in the staging rows and the invoice sent again:
// the ERP gets the authorization and the stored XML carries "SEM GTIN" for that item.
TEST_F(DbFluxoAutorizacao, GtinRefusedBySefazIsRepairedAndTheInvoiceAuthorized) {
    std::string texto = pedido("nfe_simples_csosn_ipi.txt");
    texto.replace(texto.find("cean=SEM GTIN", texto.find("cprod=2002")), 13, "cean=7891234567890");
    enfileira(1, 124, 1, texto);
    ciclo();

    const auto r = respostas(124);
    ASSERT_EQ(r.size(), 1u) << vistos();
    EXPECT_EQ(r[0].rfind("Resultado=100\r\n", 0), 0u) << r[0];
    const auto linha = linhaNota(124);
    ASSERT_TRUE(linha);
    EXPECT_EQ(linha->status, 2);
    bool reparou = false;
    for (const auto& m : m_inst->mensagens("TfrmFiles"))
        reparou = reparou || (m.rfind("GTIN do item 2 da nota", 0) == 0 && m.find("rejeição 611") != std::string::npos);
    EXPECT_TRUE(reparou) << vistos();
    const auto proc = arquivos(linha->chave + "-procNfe.xml");
    ASSERT_EQ(proc.size(), 1u);
    const std::string xml = le(proc[0]);
    const std::string item2 = entre(xml, "<det nItem=\"2\">", "</det>");
    EXPECT_NE(item2.find("<cEAN>SEM GTIN</cEAN>"), std::string::npos) << item2;
    EXPECT_NE(item2.find("<cEANTrib>SEM GTIN</cEANTrib>"), std::string::npos) << item2;
    EXPECT_EQ(errosDeSchema("procNFe_v4.00.xsd", xml), "");
    EXPECT_TRUE(assinaturaValida(xml, "NFe"));
}

} // namespace
