// The whole road of an invoice on a real installation: the ERP queues a request in Notas_txt, the
// polling cycle hands it to the invoice reader, the fiscal engine builds, signs and sends it to the
// SEFAZ simulator over mutual TLS, and the answer comes back in NOTAS_TXT_RET with the stored files.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "data/Instalacao.h"
#include "data/Condicao.h"
#include "data/InstalacaoTeste.h"
#include "data/TdtmGerencia.h"
#include "data/TdtmNFE_grd.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "exchange/TfrmFiles.h"
#include "infra/fb/Connection.h"
#include "infra/fb/Transaction.h"
#include "nfe/AssinadorNFe.h"
#include "nfe/NotaArmazenada.h"
#include "sefaz/AmbienteSefaz.h"
#include "shell/Aplicacao.h"
#include "shell/TfrmPrincipal.h"

using namespace kestrova;
namespace fs = std::filesystem;

namespace {

const std::string kCnpj = "11222333000181";

std::string le(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string pedido(const std::string& nome) {
    return le(fs::path(KESTROVA_TEST_DATA) / "requests" / nome);
}

std::vector<fs::path> arquivos(const fs::path& raiz, const std::string& fim) {
    std::vector<fs::path> r;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(raiz, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string n = it->path().filename().string();
        if (n.size() >= fim.size() && n.compare(n.size() - fim.size(), fim.size(), fim) == 0)
            r.push_back(it->path());
    }
    return r;
}

class DbFluxoAutorizacao : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        auto t = test::fbTarget(why);
        if (!t) GTEST_SKIP() << why;
        m_inst = std::make_unique<test::InstalacaoTeste>(*t);
        auto& inst = m_inst->inst();
        inst.settings.set("Tempos", "PausaAposCopia", "0");
        inst.settings.set("Tempos", "PausaAntesConfiguracao", "0");

        // The schema folder of the installation, with its marker files.
        const fs::path schemas = inst.home / "Schemas40";
        fs::create_directories(schemas);
        for (const auto& e : fs::directory_iterator(teste::pastaSchemas()))
            fs::copy(e.path(), schemas / e.path().filename(), fs::copy_options::recursive);
        std::ofstream(schemas / "Schema_40_1.txt") << "1";
        std::ofstream(schemas / "Schema_40_2.txt") << "2";

        auto& cert = teste::Certificados::get();
        m_pfx = m_inst->pasta().path() / "empresa.pfx";
        std::ofstream(m_pfx, std::ios::binary) << cert.emitente.emitido.pfx("senha-do-pfx");
        m_com = m_inst->pasta().path() / "com";
        fs::create_directories(m_com);
        {
            TdtmGerencia gerencia(m_inst->log(), inst);
            TdtmNFE_grd nfe(m_inst->log(), inst, gerencia);
            ASSERT_TRUE(nfe.dtmConectBanco(true));
            data::AdicionaEmpresa(nfe, {kCnpj, "PADARIA E CONFEITARIA KESTROVA LTDA", m_com.string(), true});
            nfe.Grava_Valor_Referencia(kCnpj, "rgTipoAmb", "1");
            nfe.INSERTFILE("NOTAS_CODIGO_ERRO", {"COD_ERRO", "539", "DESC_ERRO",
                                                 "Duplicidade com diferença na chave (texto da empresa)"});
            ASSERT_TRUE(nfe.dtmNFECommit());
            TFrmNfe_Nfce_Motor40 motor(m_inst->log(), inst, nfe, m_tempos, "Kestrova de Nota - NFE 4.0");
            nfe.CnpjCorrente = kCnpj;
            motor.Ini_WriteString("Certificado", "Caminho", m_pfx.string());
            motor.Ini_WriteSecret("Certificado", "Senha", "senha-do-pfx");
            motor.Ini_WriteString("WebService", "UF", "SP");
            motor.Ini_WriteInteger("WebService", "Ambiente", 1);
            motor.Ini_WriteString("WebService", "CadeiaSefaz", cert.arquivo("ca.pem").string());
            motor.Ini_WriteString("WebService", "Intervalo", "1000");
            motor.Ini_WriteString("WebService", "PastaWebServices", teste::pastaTabela().string());
            motor.Ini_WriteInteger("WebService", "TimeOut", 3000);
            ASSERT_TRUE(nfe.dtmNFECommit());
        }
        m_sim = std::make_unique<teste::Simulador>();
        app = std::make_unique<Aplicacao>(m_inst->log(), inst, Papel::Nota);
        app->motor().BaseWebServices = m_sim->base();
    }
    void TearDown() override {
        app.reset();
        erp.reset();
        m_sim.reset();
        m_inst.reset();
    }

    fb::Connection& conexaoErp() {
        if (!erp) erp = std::make_unique<fb::Connection>(m_inst->conectaErp(m_inst->arquivoNFE()));
        return *erp;
    }

    void enfileira(int idTimer, int nNota, int nSerie, const std::string& texto) {
        fb::Transaction tx(conexaoErp());
        tx.execute("INSERT INTO notas_txt (cnpj, idTimer, status, nNota, nSerie, nModelo, txt_nota) "
                   "VALUES (?, ?, 0, ?, ?, 55, ?)",
                   {kCnpj, idTimer, nNota, nSerie, texto});
        tx.commit();
    }

    /// The unread answers of the invoice, as the ERP reads them.
    std::vector<std::string> respostas(long long nNota) {
        std::vector<std::string> r;
        auto& db = app->nfe();
        if (db.SelectFile("3", "notas_txt_ret",
                          data::Condicao("CNPJ = ? and nNota = ? and status = ?", {kCnpj, nNota, 0})))
            for (auto* q = db.Slot("3"); !q->Fim(); q->Proximo())
                r.push_back(q->Texto("TXT_nota"));
        return r;
    }

    std::int64_t statusNota(long long nNota) {
        auto& db = app->nfe();
        if (!db.SelectFile("3", "notas", data::Condicao("CNPJ = ? and nNota = ?", {kCnpj, nNota}))) return -1;
        return db.Slot("3")->Inteiro("status");
    }

    platform::Tempos m_tempos = platform::Tempos::zerados();
    std::unique_ptr<test::InstalacaoTeste> m_inst;
    std::unique_ptr<teste::Simulador> m_sim;
    std::unique_ptr<Aplicacao> app;
    std::unique_ptr<fb::Connection> erp;
    fs::path m_pfx, m_com;
};

TEST_F(DbFluxoAutorizacao, QueuedInvoiceIsAuthorizedStoredAndAnswered) {
    enfileira(10, 123, 1, pedido("nfe_venda_icms00.txt"));
    app->principal().TimerLerFileTimer();

    const auto r = respostas(123);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].rfind("Resultado=100\r\nMensagem=", 0), 0u) << r[0];
    EXPECT_EQ(statusNota(123), 2);

    const auto proc = arquivos(m_inst->home() / "NFE", "-procNfe.xml");
    ASSERT_EQ(proc.size(), 1u);
    const std::string xml = le(proc[0]);
    const auto nota = nfe::carregarNota(xml);
    EXPECT_TRUE(nota.temProtocolo);
    EXPECT_EQ(nota.cStat, 100);
    EXPECT_EQ(proc[0].parent_path().filename(), "xml_proc");
    EXPECT_NE(r[0].find(nota.chave), std::string::npos) << r[0];
    EXPECT_NE(r[0].find(nota.nProt), std::string::npos) << r[0];
    EXPECT_EQ(teste::errosDeSchema("procNFe_v4.00.xsd", xml), "");
    EXPECT_TRUE(teste::assinaturaValida(xml, "NFe"));
    // The signed note without protocol and the send log of the key.
    EXPECT_EQ(arquivos(m_inst->home() / "NFE", nota.chave + "-Nfe.xml").size(), 1u);
    const auto logs = arquivos(m_inst->home() / "NFE", ".txt");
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
    app->principal().TimerLerFileTimer();

    const auto r = respostas(123);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].rfind("Resultado=539\r\nMensagem=Não confirmada: 123->539-Rejeicao: Duplicidade com "
                         "diferença na chave (texto da empresa)",
                         0),
              0u)
        << r[0];
    EXPECT_EQ(statusNota(123), 1);
    EXPECT_TRUE(arquivos(m_inst->home() / "NFE", "-procNfe.xml").empty());
}

TEST_F(DbFluxoAutorizacao, TimedOutSendIsAnsweredLaterByTheQueryNeverSentTwice) {
    m_sim->falha("servico=NfeAutorizacao;acao=tempo;processar=sim;vezes=1");
    enfileira(10, 123, 1, pedido("nfe_venda_icms00.txt"));
    app->principal().TimerLerFileTimer();

    auto r = respostas(123);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].rfind("Resultado=100", 0), std::string::npos) << r[0];
    EXPECT_EQ(statusNota(123), 1);

    // The ERP asks again: the query finds the note authorized, nothing is sent again.
    m_sim->falha("servico=NfeAutorizacao;acao=cstat;cStat=999");
    enfileira(11, 123, 1, pedido("nfe_venda_icms00.txt"));
    app->principal().TimerLerFileTimer();
    r = respostas(123);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].rfind("Resultado=100", 0), 0u) << r[0];
    EXPECT_EQ(statusNota(123), 2);
    const auto proc = arquivos(m_inst->home() / "NFE", "-procNfe.xml");
    ASSERT_EQ(proc.size(), 1u);
    EXPECT_EQ(nfe::carregarNotaArquivo(proc[0]).cStat, 100);
}

} // namespace

namespace {

TEST_F(DbFluxoAutorizacao, RequestFileIsAuthorizedAndAnsweredByFile) {
    const std::string nome = "Nota001000000123#" + kCnpj + ".txt";
    fs::create_directories(m_com / "-fil");
    std::ofstream(m_com / "-fil" / nome, std::ios::binary) << pedido("nfe_venda_icms00.txt");
    app->principal().TimerLerFileTimer();

    const fs::path resposta = m_com / "-Resp" / ("resp-nota001000000123#" + kCnpj + ".txt");
    std::string vistos;
    for (const auto& e : fs::recursive_directory_iterator(m_com))
        vistos += e.path().string() + "\n";
    for (const auto& e : m_inst->log().since(0))
        vistos += e.source + ": " + e.text + "\n";
    ASSERT_TRUE(fs::exists(resposta)) << vistos;
    const std::string texto = le(resposta);
    EXPECT_EQ(texto.rfind("Resultado=100\r\nMensagem=Autorizado o uso da NF-e\r\nRecibo=", 0), 0u) << texto;
    EXPECT_FALSE(fs::exists(m_com / "-fil" / nome));
    EXPECT_TRUE(respostas(123).empty());
    EXPECT_EQ(statusNota(123), 2);

    const auto proc = arquivos(m_inst->home() / "NFE", "-procNfe.xml");
    ASSERT_EQ(proc.size(), 1u);
    const std::string xml = le(proc[0]);
    const auto nota = nfe::carregarNota(xml);
    EXPECT_EQ(nota.cStat, 100);
    EXPECT_NE(texto.find("ChaveNFE=" + nota.chave + "\r\n"), std::string::npos) << texto;
    EXPECT_NE(texto.find("nProtocolo=" + nota.nProt + "\r\n"), std::string::npos) << texto;
    EXPECT_EQ(teste::errosDeSchema("procNFe_v4.00.xsd", xml), "");
    EXPECT_TRUE(teste::assinaturaValida(xml, "NFe"));
}

} // namespace
