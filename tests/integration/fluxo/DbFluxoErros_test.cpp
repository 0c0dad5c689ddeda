// The invoice road when it does not end in an authorization, through the real engine and the SEFAZ
// simulator: refused requests, build failures, denials, a rejection naming its item, a duplicate send,
// SEFAZ out of service and a second request for an invoice already authorized. Each answer is compared
// whole.
#include <gtest/gtest.h>

#include <sstream>

#include "fluxo/AmbienteFluxo.h"
#include "infra/fb/Transaction.h"
#include "infra/fb/Win1252.h"
#include "nfe/NotaArmazenada.h"

using namespace kestrova;
using namespace kestrova::teste;
namespace fs = std::filesystem;

namespace {

class DbFluxoErros : public AmbienteFluxo {
protected:
    /// The second line of an answer ("Mensagem=..."), or empty.
    static std::string linhaMensagem(const std::string& resposta) {
        const auto i = resposta.find("\r\nMensagem=");
        if (i == std::string::npos) return {};
        const auto f = resposta.find("\r\n", i + 2);
        return resposta.substr(i + 11, f == std::string::npos ? std::string::npos : f - i - 11);
    }
    int contaLinhas(const std::string& texto, const std::string& inicio) {
        std::istringstream in(texto);
        std::string l;
        int n = 0;
        while (std::getline(in, l))
            n += l.rfind(inicio, 0) == 0;
        return n;
    }
    long long filhasDaNota(long long idNota) {
        long long n = 0;
        for (const char* t : {"notas_cab", "notas_totais", "notas_transp", "notas_item", "notas_item_ii",
                              "notas_item_imp", "notas_item_ref", "notas_fat", "notas_pag", "notas_obs"})
            n += linhasFilhas(t, idNota);
        return n;
    }
    std::string dataCurta(const std::string& dh) {
        return dh.size() < 10 ? dh : dh.substr(8, 2) + "/" + dh.substr(5, 2) + "/" + dh.substr(0, 4);
    }
};

std::string troca(std::string texto, const std::string& de, const std::string& para) {
    const auto i = texto.find(de);
    if (i != std::string::npos) texto.replace(i, de.size(), para);
    return texto;
}

// Requests the reader refuses before anything reaches the engine: the ERP gets the error answer and the
// staging is left without a single row of the request.
TEST_F(DbFluxoErros, RefusedRequestsAreAnsweredWithTheErrorAndStageNothing) {
    const std::string venda = pedido("nfe_venda_icms00.txt");
    struct Caso {
        const char* nome;
        long long numero;
        std::string texto;
        const char* causa; // part of the message that names the cause
    } casos[] = {
        {"sem demi nem dhemi", 201, semChaves(comNumero(venda, 201), {"demi", "dhemi"}), "demi ou dhemi"},
        {"chave desconhecida no fim", 202,
         comNumero(venda, 202) + "[exporta]\nufsaidapais=SP\nxlocexporta=SANTOS\nportoembarque=SANTOS\n",
         "portoembarque"},
        {"tpamb no pedido", 203, troca(comNumero(venda, 203), "procemi=0", "procemi=0\ntpamb=2"), "tpAmb"},
    };
    // The same requests as files, under other numbers: their answers are files.
    constexpr long long kOutroNumero = 1000;
    for (const auto& c : casos) {
        enfileira(static_cast<int>(c.numero), c.numero, 1, c.texto);
        deixaArquivo(c.numero + kOutroNumero, 1, comNumero(c.texto, c.numero + kOutroNumero));
    }
    ciclo();

    for (const auto& c : casos) {
        for (const bool porArquivo : {false, true}) {
            SCOPED_TRACE(std::string(c.nome) + (porArquivo ? " por arquivo" : " pela fila"));
            const long long numero = c.numero + (porArquivo ? kOutroNumero : 0);
            std::string r;
            if (porArquivo) {
                const auto arquivo = respostaArquivo(numero, 1);
                ASSERT_TRUE(arquivo) << vistos();
                r = fb::win1252ToUtf8(*arquivo);
                EXPECT_TRUE(respostas(numero).empty());
            } else {
                const auto linhas = respostas(numero);
                ASSERT_EQ(linhas.size(), 1u) << vistos();
                r = linhas[0];
            }
            const std::string mensagem = linhaMensagem(r);
            EXPECT_EQ(mensagem.rfind("Erro:Erro na nota ", 0), 0u) << mensagem;
            EXPECT_NE(mensagem.find(c.causa), std::string::npos) << mensagem;
            const std::string esperada = respostaNota({"999", mensagem, "0", "", "0", "0", ""}, porArquivo);
            EXPECT_EQ(r, porArquivo ? fb::win1252ToUtf8(esperada) : esperada);
            const auto linha = linhaNota(numero);
            ASSERT_TRUE(linha);
            EXPECT_EQ(linha->status, 0);
            EXPECT_EQ(linha->chave, "");
            EXPECT_EQ(filhasDaNota(linha->idNota), 0);
        }
    }
    EXPECT_TRUE(arquivos("-Nfe.xml").empty());
    EXPECT_EQ(m_sim->estado(), "");
}

// The real builder refuses what it cannot turn into a valid note; the ERP gets the builder's text under
// 999 and nothing goes to SEFAZ.
TEST_F(DbFluxoErros, BuildFailuresAreAnsweredWithTheBuildersTextAndNothingIsSent) {
    struct Caso {
        const char* nome;
        long long numero;
        int serie;
        std::string texto;
        const char* causa;
    } casos[] = {
        {"medicamento sem cProdANVISA", 77, 2,
         semChaves(pedido("nfe_importacao_med_ref.txt"), {"cprodanvisa"}), "cprodanvisa"},
        {"CST de ICMS que não existe", 123, 1,
         troca(pedido("nfe_venda_icms00.txt"), "[icms00]\norig=0\ncst=00", "[icms00]\norig=0\ncst=35"),
         "item 1: CST de ICMS 35 não existe no leiaute"},
    };
    for (const auto& c : casos)
        enfileira(static_cast<int>(c.numero), c.numero, c.serie, c.texto);
    ciclo();

    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const auto r = respostas(c.numero, c.serie);
        ASSERT_EQ(r.size(), 1u) << vistos();
        const std::string mensagem = linhaMensagem(r[0]);
        EXPECT_NE(mensagem.find(c.causa), std::string::npos) << mensagem;
        EXPECT_EQ(r[0], respostaNota({"999", mensagem, "0", "", "0", "0", ""}, false));
        const auto linha = linhaNota(c.numero, c.serie);
        ASSERT_TRUE(linha);
        EXPECT_EQ(linha->status, 0);
        EXPECT_EQ(linha->retorno, "999");
    }
    EXPECT_TRUE(arquivos("-procNfe.xml").empty());
    EXPECT_EQ(m_sim->estado(), "");
}

// A denied note is not authorized, but SEFAZ keeps it with its protocol, and so does the issuer.
TEST_F(DbFluxoErros, DeniedNotesAreAnsweredWithTheDenialAndKeptWithTheirProtocol) {
    const std::string venda = pedido("nfe_venda_icms00.txt");
    for (const int cStat : {110, 301, 302}) {
        SCOPED_TRACE(cStat);
        const long long numero = 600 + cStat;
        m_sim->falha("servico=NfeAutorizacao;acao=denegar;vezes=1;cStat=" + std::to_string(cStat));
        enfileira(cStat, numero, 1, comNumero(venda, numero));
        ciclo();

        const auto linha = linhaNota(numero);
        ASSERT_TRUE(linha);
        EXPECT_EQ(linha->status, 1);
        EXPECT_EQ(linha->retorno, std::to_string(cStat));
        const auto proc = arquivos(linha->chave + "-procNfe.xml");
        ASSERT_EQ(proc.size(), 1u) << vistos();
        const std::string xml = le(proc[0]);
        const auto nota = nfe::carregarNota(xml);
        EXPECT_EQ(nota.cStat, cStat);
        EXPECT_EQ(errosDeSchema("procNFe_v4.00.xsd", xml), "");
        EXPECT_TRUE(assinaturaValida(xml, "NFe"));
        EXPECT_EQ(linha->mensagem, nota.xMotivo);
        EXPECT_EQ(respostas(numero), std::vector<std::string>{respostaNota(
                                         {std::to_string(cStat), nota.xMotivo, reciboDoEnvio(linha->chave),
                                          linha->chave, doLogEnvio(linha->chave, "Lote: "), nota.nProt, ""},
                                         false)});
        EXPECT_NE(m_sim->estado().find("nota " + linha->chave + " cStat=" + std::to_string(cStat)),
                  std::string::npos);

        // The ERP asks again: the query finds the note denied, and that is the answer; nothing goes out
        // again (a send would be answered 205) and the stored denial keeps its own protocol.
        m_sim->falha("servico=NfeAutorizacao;acao=rejeitar;vezes=1;cStat=205");
        enfileira(cStat + 1000, numero, 1, comNumero(venda, numero));
        ciclo();
        const auto r = respostas(numero);
        ASSERT_EQ(r.size(), 1u) << vistos();
        EXPECT_EQ(r[0].rfind("Resultado=" + std::to_string(cStat) + "\r\n", 0), 0u) << r[0];
        EXPECT_NE(r[0].find("\r\nnProtocolo=" + nota.nProt + "\r\n"), std::string::npos) << r[0];
        EXPECT_EQ(logsEnvio(linha->chave).size(), 1u);
        const auto guardada = nfe::carregarNotaArquivo(proc[0]);
        EXPECT_EQ(guardada.cStat, cStat);
        EXPECT_EQ(guardada.nProt, nota.nProt);
        EXPECT_EQ(linhaNota(numero)->status, 1);
        m_sim->limparFalhas();
    }
}

// A rejection that points at an item names the item's code and description; whatever the description
// holds, the answer's fields stay where the ERP reads them.
TEST_F(DbFluxoErros, RejectionOfAnItemNamesItAndKeepsTheAnswersFieldsInPlace) {
    const std::string venda = pedido("nfe_venda_icms00.txt");
    struct Caso {
        long long numero;
        std::string descricao;
        std::string mensagem;
    } casos[] = {
        {801, "PAO FRANCES KG", "Rejeicao: Informado NCM inexistente [nItem:1] 1001 - PAO FRANCES KG"},
        {802, "PAO FRANCES ^ KG", "Rejeicao: Informado NCM inexistente [nItem:1] 1001 - PAO FRANCES   KG"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.descricao);
        m_sim->falha("servico=NfeAutorizacao;acao=rejeitar;vezes=1;cStat=778;xMotivo=Rejeicao: Informado NCM "
                     "inexistente [nItem:1]");
        enfileira(static_cast<int>(c.numero), c.numero, 1,
                  troca(comNumero(venda, c.numero), "xprod=PAO FRANCES KG", "xprod=" + c.descricao));
        ciclo();

        const auto linha = linhaNota(c.numero);
        ASSERT_TRUE(linha);
        EXPECT_EQ(linha->status, 1);
        EXPECT_EQ(
            respostas(c.numero),
            std::vector<std::string>{respostaNota(
                {"778", c.mensagem, "", linha->chave, doLogEnvio(linha->chave, "Lote: "), "", ""}, false)});
    }
}

// SEFAZ authorized the first send but its answer was lost and the query that followed failed too; the
// next request finds the query not knowing the note yet, sends again, gets "duplicate" and is answered
// from the query by key.
TEST_F(DbFluxoErros, DuplicateSendIsAnsweredFromTheQueryByKey) {
    m_sim->falha("servico=NfeAutorizacao;acao=xml;processar=sim;vezes=1");
    m_sim->falha("servico=NfeConsultaProtocolo;acao=http500;vezes=1");
    enfileira(1, 123, 1, pedido("nfe_venda_icms00.txt"));
    ciclo();
    auto linha = linhaNota(123);
    ASSERT_TRUE(linha);
    ASSERT_EQ(linha->status, 1);

    m_sim->limparFalhas();
    m_sim->falha("servico=NfeConsultaProtocolo;acao=cstat;cStat=217;vezes=1");
    enfileira(2, 123, 1, pedido("nfe_venda_icms00.txt"));
    ciclo();

    linha = linhaNota(123);
    ASSERT_TRUE(linha);
    EXPECT_EQ(linha->status, 2);
    EXPECT_EQ(doLogEnvio(linha->chave, "Ret: "), "204");
    const auto proc = arquivos(linha->chave + "-procNfe.xml");
    ASSERT_EQ(proc.size(), 1u) << vistos();
    const std::string xml = le(proc[0]);
    const auto nota = nfe::carregarNota(xml);
    EXPECT_EQ(nota.cStat, 100);
    EXPECT_EQ(errosDeSchema("procNFe_v4.00.xsd", xml), "");
    EXPECT_EQ(linha->protocolo, nota.nProt);
    EXPECT_EQ(linha->recibo, reciboDoEnvio(linha->chave));
    // The query's fields: no lot number, and the date of the answer where the memo goes.
    EXPECT_EQ(respostas(123),
              std::vector<std::string>{respostaNota({"100", nota.xMotivo, linha->recibo, linha->chave, "0",
                                                     nota.nProt, dataCurta(nota.dhRecbto)},
                                                    false)});
    EXPECT_EQ(contaLinhas(m_sim->estado(), "nota "), 1);
}

// Before a send the service must be in operation; when it is not, nothing is sent and the ERP is told.
TEST_F(DbFluxoErros, ServiceOutOfOperationStopsTheSend) {
    // The code is SEFAZ's own, or 0 when the status service gave none: never 107, "in operation".
    struct Caso {
        const char* regra;
        long long numero;
        const char* codigo;
        std::string mensagem; // empty: the error text of the call, whatever it is
    } casos[] = {
        {"servico=NfeStatusServico;acao=cstat;cStat=109;vezes=1", 701, "109", "Serviço Paralisado sem Previsão"},
        {"servico=NfeStatusServico;acao=http500", 702, "0", ""},
    };
    const std::string venda = pedido("nfe_venda_icms00.txt");
    ciclo(); // the re-initialisation checks the service status of its own before any request
    for (const auto& c : casos) {
        SCOPED_TRACE(c.regra);
        m_sim->limparFalhas();
        m_sim->falha(c.regra);
        enfileira(static_cast<int>(c.numero), c.numero, 1, comNumero(venda, c.numero));
        ciclo();

        const auto linha = linhaNota(c.numero);
        ASSERT_TRUE(linha);
        EXPECT_EQ(linha->status, 1);
        EXPECT_EQ(linha->chave.size(), 44u);
        const auto r = respostas(c.numero);
        ASSERT_EQ(r.size(), 1u) << vistos();
        const std::string mensagem = c.mensagem.empty() ? linhaMensagem(r[0]) : c.mensagem;
        EXPECT_FALSE(mensagem.empty());
        EXPECT_EQ(r[0], respostaNota({c.codigo, mensagem, "0", linha->chave, "0", "0", ""}, false));
        EXPECT_TRUE(logsEnvio(linha->chave).empty());
    }
    EXPECT_EQ(m_sim->estado(), "");
}

// A new request for an invoice SEFAZ already authorized, by queue and by file, is answered by the query:
// nothing is staged again and nothing is sent twice.
TEST_F(DbFluxoErros, RequestForAnAuthorizedInvoiceIsAnsweredByTheQuery) {
    const std::string venda = pedido("nfe_venda_icms00.txt");
    enfileira(1, 123, 1, venda);
    ciclo();
    const auto primeira = linhaNota(123);
    ASSERT_TRUE(primeira);
    ASSERT_EQ(primeira->status, 2) << vistos();
    {
        // A mark in the staging row: a restage would replace it.
        fb::Transaction tx(conexaoErp());
        tx.execute("UPDATE notas_item SET xprod = ? WHERE id_nota = ?", {"MARCA DO TESTE", primeira->idNota});
        tx.commit();
    }

    enfileira(2, 123, 1, venda);
    deixaArquivo(123, 1, venda);
    ciclo();

    const auto linha = linhaNota(123);
    ASSERT_TRUE(linha);
    EXPECT_EQ(linha->status, 2);
    EXPECT_EQ(linha->chave, primeira->chave);
    const auto proc = arquivos(linha->chave + "-procNfe.xml");
    ASSERT_EQ(proc.size(), 1u);
    const auto nota = nfe::carregarNotaArquivo(proc[0]);
    EXPECT_EQ(nota.cStat, 100);
    const std::vector<std::string> valores = {"100", nota.xMotivo, primeira->recibo,        linha->chave,
                                              "0",   nota.nProt,   dataCurta(nota.dhRecbto)};
    EXPECT_EQ(respostas(123), std::vector<std::string>{respostaNota(valores, false)});
    EXPECT_EQ(respostaArquivo(123, 1).value_or("(sem arquivo de resposta)"), respostaNota(valores, true));

    fb::Transaction tx(conexaoErp());
    EXPECT_EQ(tx.queryOne("SELECT xprod FROM notas_item WHERE id_nota = ?", {linha->idNota}).at(0).asText(),
              "MARCA DO TESTE");
    tx.commit();
    EXPECT_EQ(logsEnvio(linha->chave).size(), 1u);
    const std::string estado = m_sim->estado();
    EXPECT_EQ(contaLinhas(estado, "nota "), 1) << estado;
}

} // namespace
