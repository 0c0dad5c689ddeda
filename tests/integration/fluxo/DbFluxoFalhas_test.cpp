// The invoice road when something fails on the way: SEFAZ's answer lost in transit, the database
// connection lost while a note is at SEFAZ, a second queue row of an invoice queued while the first is
// being sent, and a request asked again after an attempt that failed. Whatever fails, each request gets
// one answer, and it is the truth SEFAZ holds.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "fluxo/AmbienteFluxo.h"
#include "infra/fb/Transaction.h"
#include "nfe/NotaArmazenada.h"

using namespace kestrova;
using namespace kestrova::teste;
namespace fs = std::filesystem;

namespace {

class DbFluxoFalhas : public AmbienteFluxo {
protected:
    void SetUp() override {
        AmbienteFluxo::SetUp();
        if (IsSkipped()) return;
        // Every answer row ever written, also the ones a newer answer replaced before the ERP read them.
        fb::Transaction tx(conexaoErp());
        tx.execute("CREATE TABLE teste_respostas (nnota INTEGER, txt BLOB SUB_TYPE TEXT)");
        tx.commit();
        fb::Transaction t2(conexaoErp());
        t2.execute("CREATE TRIGGER teste_respostas_ai FOR notas_txt_ret AFTER INSERT AS BEGIN "
                   "INSERT INTO teste_respostas (nnota, txt) VALUES (NEW.nnota, NEW.txt_nota); END");
        t2.commit();
    }

    /// Every answer written for the invoice, in order.
    std::vector<std::string> respostasEscritas(long long nNota) {
        std::vector<std::string> r;
        fb::Transaction tx(conexaoErp());
        for (const auto& l : tx.query("SELECT txt FROM teste_respostas WHERE nnota = ?", {nNota}))
            r.push_back(l.at(0).asText());
        tx.commit();
        return r;
    }

    static std::string campo(const std::string& resposta, const std::string& nome) {
        const auto i = resposta.find(nome + "=");
        if (i == std::string::npos) return "(sem " + nome + ")";
        const auto f = resposta.find("\r\n", i);
        return resposta.substr(i + nome.size() + 1, f == std::string::npos ? std::string::npos : f - i - nome.size() - 1);
    }

    int notasNoSimulador() {
        std::istringstream in(m_sim->estado());
        std::string l;
        int n = 0;
        while (std::getline(in, l))
            n += l.rfind("nota ", 0) == 0;
        return n;
    }

    /// The answer says authorized, with the protocol of the stored nfeProc of its key.
    void confereAutorizada(const std::string& resposta, long long nNota) {
        EXPECT_EQ(campo(resposta, "Resultado"), "100") << resposta;
        const auto linha = linhaNota(nNota);
        ASSERT_TRUE(linha);
        EXPECT_EQ(linha->status, 2);
        EXPECT_EQ(campo(resposta, "ChaveNFE"), linha->chave);
        const auto proc = arquivos(linha->chave + "-procNfe.xml");
        ASSERT_EQ(proc.size(), 1u) << vistos();
        const auto nota = nfe::carregarNotaArquivo(proc[0]);
        EXPECT_EQ(nota.cStat, 100);
        EXPECT_EQ(campo(resposta, "nProtocolo"), nota.nProt);
        EXPECT_EQ(linha->protocolo, nota.nProt);
        EXPECT_EQ(errosDeSchema("procNFe_v4.00.xsd", le(proc[0])), "");
    }

    /// Ends every connection to the database but the ERP's own, as a server restart does to its clients.
    void derrubaConexoes() {
        fb::Transaction tx(conexaoErp());
        tx.execute("DELETE FROM mon$attachments WHERE mon$attachment_id <> CURRENT_CONNECTION AND "
                   "mon$system_flag = 0");
        tx.commit();
    }
};

// SEFAZ's answer to a send is lost (HTTP 500, a cut answer, a reset, a time-out) after it authorized the
// note, or before it received it. The note is asked for by its key before anything is answered: what
// SEFAZ holds is the answer, and a note it does not have is sent once more.
TEST_F(DbFluxoFalhas, SendWithoutAnswerIsAnsweredWithWhatSefazHolds) {
    const std::string venda = pedido("nfe_venda_icms00.txt");
    const struct {
        const char* regra;
        long long numero;
        const char* resultado;
    } casos[] = {
        {"servico=NfeAutorizacao;acao=http500;processar=sim;vezes=1", 801, "100"},
        {"servico=NfeAutorizacao;acao=xml;processar=sim;vezes=1", 802, "100"},
        {"servico=NfeAutorizacao;acao=reset;processar=sim;vezes=1", 803, "100"},
        {"servico=NfeAutorizacao;acao=tempo;atraso_ms=5000;processar=sim;vezes=1", 804, "100"},
        // Not received: sent again, authorized.
        {"servico=NfeAutorizacao;acao=http500;processar=nao;vezes=1", 805, "100"},
        // Not received twice: SEFAZ does not have it, and the ERP is told why.
        {"servico=NfeAutorizacao;acao=http500;processar=nao;vezes=2", 806, "217"},
    };
    int autorizadas = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.regra);
        m_sim->limparFalhas();
        m_sim->falha(c.regra);
        enfileira(static_cast<int>(c.numero), c.numero, 1, comNumero(venda, c.numero));
        ciclo();
        const auto escritas = respostasEscritas(c.numero);
        ASSERT_EQ(escritas.size(), 1u) << vistos();
        EXPECT_EQ(campo(escritas[0], "Resultado"), c.resultado) << escritas[0];
        EXPECT_NE(campo(escritas[0], "Mensagem"), "");
        if (std::string(c.resultado) == "100") {
            confereAutorizada(escritas[0], c.numero);
            ++autorizadas;
        } else {
            EXPECT_EQ(campo(escritas[0], "Mensagem").rfind("Não autorizada: a SEFAZ não tem a nota (217", 0), 0u)
                << escritas[0];
            EXPECT_EQ(linhaNota(c.numero)->status, 1);
        }
    }
    EXPECT_EQ(notasNoSimulador(), autorizadas);
}

// The send and the query both fail: the ERP learns that the situation is unknown, and why, and asking again
// once SEFAZ is back gives the one real outcome (the note is not sent twice).
TEST_F(DbFluxoFalhas, SendAndQueryBothFailingSayUnknownThenAskingAgainTellsTheTruth) {
    m_sim->falha("servico=NfeAutorizacao;acao=http500;processar=sim;vezes=1");
    m_sim->falha("servico=NfeConsultaProtocolo;acao=http500");
    enfileira(1, 123, 1, pedido("nfe_venda_icms00.txt"));
    ciclo();
    auto escritas = respostasEscritas(123);
    ASSERT_EQ(escritas.size(), 1u) << vistos();
    EXPECT_EQ(campo(escritas[0], "Resultado"), "0") << escritas[0];
    EXPECT_NE(campo(escritas[0], "Mensagem").find("desconhecida"), std::string::npos) << escritas[0];
    const auto linha = linhaNota(123);
    ASSERT_TRUE(linha);
    EXPECT_EQ(campo(escritas[0], "ChaveNFE"), linha->chave);
    EXPECT_EQ(linha->status, 1);

    m_sim->limparFalhas();
    enfileira(2, 123, 1, pedido("nfe_venda_icms00.txt"));
    ciclo();
    escritas = respostasEscritas(123);
    ASSERT_EQ(escritas.size(), 2u) << vistos();
    confereAutorizada(escritas[1], 123);
    EXPECT_EQ(notasNoSimulador(), 1);
}

// An attempt that failed before SEFAZ received the note (service out of operation) leaves it signed; the
// request asked again writes only its final answer, never a passing "not found" first.
TEST_F(DbFluxoFalhas, RequestAskedAgainAfterAFailedAttemptWritesOnlyTheFinalAnswer) {
    ciclo(); // the re-initialisation checks the service status of its own before any request
    m_sim->falha("servico=NfeStatusServico;acao=cstat;cStat=109;vezes=1");
    enfileira(1, 123, 1, pedido("nfe_venda_icms00.txt"));
    ciclo();
    ASSERT_EQ(respostasEscritas(123).size(), 1u) << vistos();
    ASSERT_EQ(linhaNota(123)->status, 1);

    enfileira(2, 123, 1, pedido("nfe_venda_icms00.txt"));
    ciclo();
    const auto escritas = respostasEscritas(123);
    ASSERT_EQ(escritas.size(), 2u) << vistos();
    confereAutorizada(escritas[1], 123);
}

// A second row of the same invoice queued while the first is at SEFAZ is another request: it stays
// pending, is read on the next tick and gets its own answer.
TEST_F(DbFluxoFalhas, RowQueuedWhileTheFirstIsAtSefazIsAnsweredToo) {
    m_sim->falha("servico=NfeAutorizacao;acao=atraso;atraso_ms=1500;vezes=1");
    enfileira(1, 123, 1, pedido("nfe_venda_icms00.txt"));
    std::thread erp([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        enfileira(2, 123, 1, pedido("nfe_venda_icms00.txt"));
    });
    ciclo();
    erp.join();
    ASSERT_EQ(respostasEscritas(123).size(), 1u) << vistos();
    {
        fb::Transaction tx(conexaoErp());
        EXPECT_EQ(tx.queryOne("SELECT status FROM notas_txt WHERE idtimer = 2").at(0).asInt(), 0);
        tx.commit();
    }
    ciclo();
    const auto escritas = respostasEscritas(123);
    ASSERT_EQ(escritas.size(), 2u) << vistos();
    confereAutorizada(escritas[0], 123);
    confereAutorizada(escritas[1], 123);
    fb::Transaction tx(conexaoErp());
    EXPECT_EQ(tx.queryOne("SELECT count(*) FROM notas_txt WHERE status = 0").at(0).asInt(), 0);
    tx.commit();
    EXPECT_EQ(notasNoSimulador(), 1);
}

// The database connection is lost while the note is at SEFAZ, which authorizes it. Nothing is answered
// then (no error answer, no answer the staging does not hold); once the connection is back the request
// is read again and answered once, with the authorization, by queue row and by file.
TEST_F(DbFluxoFalhas, DatabaseLostDuringTheSendGivesOneAnswerTheAuthorization) {
    const std::string venda = pedido("nfe_venda_icms00.txt");
    auto cicloComQueda = [this] {
        m_sim->falha("servico=NfeAutorizacao;acao=atraso;atraso_ms=1500;vezes=1");
        std::thread queda([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            derrubaConexoes();
        });
        ciclo();
        queda.join();
        for (int i = 0; i < 3; ++i)
            ciclo();
    };
    enfileira(1, 901, 1, comNumero(venda, 901));
    cicloComQueda();
    deixaArquivo(902, 1, comNumero(venda, 902));
    cicloComQueda();

    const auto escritas = respostasEscritas(901);
    ASSERT_EQ(escritas.size(), 1u) << vistos();
    confereAutorizada(escritas[0], 901);
    EXPECT_FALSE(respostaArquivo(901, 1)) << "resposta de fila gravada em arquivo";

    const auto arquivo = respostaArquivo(902, 1);
    ASSERT_TRUE(arquivo) << vistos();
    confereAutorizada(*arquivo, 902);
    int respostasDoArquivo = 0;
    for (const auto& e : m_inst->log().since(0))
        respostasDoArquivo += e.text.rfind("nota 902 série 1: ", 0) == 0;
    EXPECT_EQ(respostasDoArquivo, 1) << vistos();
    EXPECT_TRUE(fs::is_empty(m_com / "-fil"));
    EXPECT_EQ(notasNoSimulador(), 2);
}

} // namespace
