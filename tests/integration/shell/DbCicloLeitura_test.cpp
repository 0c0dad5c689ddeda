// The polling cycle on a real installation: an ERP connection writes queue rows and drops request
// files; the cycle reads, lists, marks, ages and deletes, and dispatches files to the readers.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <map>
#include <memory>

#include "data/InstalacaoTeste.h"
#include "data/Instalacao.h"
#include "data/TdtmNFE_grd.h"
#include "exchange/TfrmFiles.h"
#include "infra/fb/Transaction.h"
#include "shell/Aplicacao.h"
#include "shell/TfrmPrincipal.h"

using namespace kestrova;
namespace fs = std::filesystem;

namespace {

const std::string kCnpjA = "12345678000195";    // enabled, exchange folder through drive C:
const std::string kCnpjB = "11222333000181";    // enabled, POSIX exchange folder
const std::string kCnpjFora = "99999999000191"; // not a company of this installation

std::chrono::system_clock::time_point quatorzeDeMarco() {
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 14;
    tm.tm_hour = 10;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

struct Chamada {
    Leitor leitor;
    Pedido pedido;
    bool doBanco;
    bool naPastaReq; // the request file was in the model base folder's req\ when the reader ran
};

class DbCicloLeitura : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        auto t = test::fbTarget(why);
        if (!t) GTEST_SKIP() << why;
        m_inst = std::make_unique<test::InstalacaoTeste>(*t);
        auto& inst = m_inst->inst();
        inst.settings.set("Tempos", "PausaAposCopia", "0");
        comA = inst.home / "C" / "ERP" / "A";
        comB = m_inst->pasta().path() / "erp-b";
        fs::create_directories(comA);
        fs::create_directories(comB);
        {
            TdtmGerencia gerencia(m_inst->log(), inst);
            TdtmNFE_grd nfe(m_inst->log(), inst, gerencia);
            ASSERT_TRUE(nfe.dtmConectBanco(true));
            data::AdicionaEmpresa(nfe, {"12.345.678/0001-95", "Alfa Comercio", "C:\\ERP\\A", false});
            data::AdicionaEmpresa(nfe, {kCnpjB, "Beta Industria", comB.string(), true});
            nfe.Grava_Valor_Referencia(kCnpjB, "rgTipoAmb", "1");
            ASSERT_TRUE(nfe.dtmNFECommit());
        }
        app = std::make_unique<Aplicacao>(m_inst->log(), inst, Papel::Nota);
        app->principal().Relogio = [] { return quatorzeDeMarco(); };
    }
    void TearDown() override {
        app.reset();
        erp.reset();
        m_inst.reset();
    }

    /// Registers a reader that records each call.
    void registra(Leitor leitor, std::function<void(const Pedido&)> extra = {}) {
        app->files().leitores.registrar(leitor, [this, leitor, extra](const Pedido& p) {
            bool naReq = !p.arquivo.empty() && fs::exists(app->files().PastaBaseModelo / "req" / p.arquivo);
            chamadas.push_back({leitor, p, app->files().DoBanco, naReq});
            if (extra) extra(p);
        });
    }

    fb::Connection& conexaoErp() {
        if (!erp) erp = std::make_unique<fb::Connection>(m_inst->conectaErp(m_inst->arquivoNFE()));
        return *erp;
    }

    void insereFila(const std::string& cnpj, int idTimer, int status, int nNota, int nSerie, int modelo,
                    const std::string& texto) {
        fb::Transaction tx(conexaoErp());
        tx.execute("INSERT INTO notas_txt (cnpj, idTimer, status, nNota, nSerie, nModelo, txt_nota) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?)",
                   {cnpj, idTimer, status, nNota, nSerie, modelo, texto});
        tx.commit();
    }

    /// idTimer -> status of every queue row, as the ERP sees them.
    std::map<std::int64_t, std::int64_t> fila() {
        fb::Transaction tx(conexaoErp());
        std::map<std::int64_t, std::int64_t> r;
        for (const auto& row : tx.query("SELECT idTimer, status FROM notas_txt"))
            r[row.at(0).asInt()] = row.at(1).asInt();
        tx.commit();
        return r;
    }

    void grava(const fs::path& p, const std::string& conteudo = "pedido") { std::ofstream(p) << conteudo; }

    std::vector<std::pair<std::string, std::string>> atividades() {
        std::vector<std::pair<std::string, std::string>> r;
        for (const auto& a : app->principal().tblNotas.entradas())
            r.emplace_back(a.fileTxt,
                           a.Situacao + " " + std::to_string(a.nNota) + "/" + std::to_string(a.nSerie));
        return r;
    }

    std::unique_ptr<test::InstalacaoTeste> m_inst;
    std::unique_ptr<Aplicacao> app;
    std::unique_ptr<fb::Connection> erp;
    std::vector<Chamada> chamadas;
    fs::path comA, comB;
};

TEST_F(DbCicloLeitura, QueueRowsAreReadInOrderMarkedAgedAndDeleted) {
    registra(Leitor::Ler_File_Nota);
    insereFila(kCnpjA, 20, 0, 11, 1, 55, "[ide]\nnnf=11\n");
    insereFila(kCnpjA, 10, 0, 10, 1, 55, "[ide]\nnnf=10\n");
    insereFila(kCnpjA, 5, 20, 5, 1, 55, "antiga");
    insereFila(kCnpjA, 6, 3, 6, 1, 55, "antiga");
    insereFila(kCnpjA, 30, 0, 30, 1, 65, "nfce");
    insereFila(kCnpjFora, 40, 0, 40, 1, 55, "outra empresa");
    insereFila(kCnpjFora, 41, 20, 41, 1, 55, "outra empresa");

    auto& p = app->principal();
    p.TimerLerFileTimer();

    ASSERT_EQ(chamadas.size(), 2u);
    EXPECT_EQ(chamadas[0].pedido.numero, 10);
    EXPECT_EQ(chamadas[0].pedido.texto, "[ide]\nnnf=10\n");
    EXPECT_EQ(chamadas[1].pedido.numero, 11);
    for (const auto& c : chamadas) {
        EXPECT_TRUE(c.doBanco);
        EXPECT_EQ(c.pedido.arquivo, "");
        EXPECT_EQ(c.pedido.cnpj, kCnpjA);
        EXPECT_EQ(c.pedido.serie, 1);
        EXPECT_EQ(c.pedido.modelo, 55);
    }
    // Read rows: 1 then aged to 2; the row at 20 passed 20 and is gone; model 65 and the other
    // company are untouched.
    auto estado = fila();
    EXPECT_EQ(estado,
              (std::map<std::int64_t, std::int64_t>{{6, 4}, {10, 2}, {20, 2}, {30, 0}, {40, 0}, {41, 20}}));
    EXPECT_EQ(atividades(),
              (std::vector<std::pair<std::string, std::string>>{{"Banco de dados", "Processar NFE 10/1"},
                                                                {"Banco de dados", "Processar NFE 11/1"}}));
    EXPECT_TRUE(p.TimerLerFile.Enabled());
    EXPECT_EQ(p.TimerLerFile.Interval(), std::chrono::milliseconds(250));
    // The folders of both companies were prepared at the re-initialisation, B in homologation.
    EXPECT_TRUE(fs::is_directory(m_inst->inst().home / "NFE" / kCnpjA / "ano2024" / "Março" / "xml_proc"));
    EXPECT_TRUE(fs::is_directory(m_inst->inst().home / "NFC-E" / kCnpjA / "ano2024" / "Março" / "pdf"));
    EXPECT_TRUE(
        fs::is_directory(m_inst->inst().home / "NFE" / (kCnpjB + "_Hom") / "ano2024" / "Março" / "req"));

    // A batch without rows changes nothing.
    p.TimerLerFileTimer();
    EXPECT_EQ(chamadas.size(), 2u);
    EXPECT_EQ(fila(), estado);

    // A new row: handled, and the earlier rows of the company age by one.
    insereFila(kCnpjA, 50, 0, 12, 2, 55, "nova");
    p.TimerLerFileTimer();
    ASSERT_EQ(chamadas.size(), 3u);
    EXPECT_EQ(chamadas[2].pedido.numero, 12);
    EXPECT_EQ(fila(), (std::map<std::int64_t, std::int64_t>{
                          {6, 5}, {10, 3}, {20, 3}, {30, 0}, {40, 0}, {41, 20}, {50, 2}}));
}

TEST_F(DbCicloLeitura, RequestFilesAreTakenByRoleAndDispatchedByKind) {
    registra(Leitor::Ler_File_Nota);
    registra(Leitor::Ler_File_Danfe);
    registra(Leitor::Ler_File_Status);
    registra(Leitor::Ler_File_Print_Carta);
    // Every reader is built now; a kind whose reader is missing is made by taking one out.
    app->files().leitores.registrar(Leitor::Ler_File_Cancela, {});
    fs::create_directories(comA / "-fil");
    const std::string nota = "Nota001000000123#" + kCnpjA + ".txt";
    const std::string danfe = "Danfe002000000077#" + kCnpjA + ".txt";
    const std::string curta = "Nota12#" + kCnpjA + ".txt";
    const std::string outra = "Nota001000000124#" + kCnpjB + ".txt"; // B's name in A's folder
    for (const auto& n : {nota, danfe, curta, outra})
        grava(comA / "-fil" / n);

    auto& p = app->principal();
    p.TimerLerFileTimer();
    // Role "Nota": only the invoice request is taken; the name without series and number is listed
    // as rejected and stays, as do the kinds of other roles and other companies' names.
    ASSERT_EQ(chamadas.size(), 1u);
    EXPECT_EQ(chamadas[0].leitor, Leitor::Ler_File_Nota);
    EXPECT_EQ(chamadas[0].pedido.arquivo, nota);
    EXPECT_EQ(chamadas[0].pedido.texto, "");
    EXPECT_EQ(chamadas[0].pedido.serie, 1);
    EXPECT_EQ(chamadas[0].pedido.numero, 123);
    EXPECT_EQ(chamadas[0].pedido.modelo, 55);
    EXPECT_FALSE(chamadas[0].doBanco);
    EXPECT_TRUE(chamadas[0].naPastaReq);
    EXPECT_FALSE(fs::exists(comA / "-fil" / nota));
    for (const auto& n : {danfe, curta, outra})
        EXPECT_TRUE(fs::exists(comA / "-fil" / n)) << n;
    auto lista = atividades();
    std::sort(lista.begin(), lista.end());
    EXPECT_EQ(lista, (std::vector<std::pair<std::string, std::string>>{{nota, "Processar nota 123/1"},
                                                                       {curta, "Arquivo rejeitado 0/0"}}));

    // Every kind (empty role string): each goes to its reader, in the table's order of words; a kind
    // whose reader is not there yet stays in the exchange folder.
    app->files().StringPapel = "";
    p.tblNotas.recriar();
    chamadas.clear();
    const std::string status = "Status001000000000#" + kCnpjA + ".txt";
    const std::string cancela = "Cancela001000000123#" + kCnpjA + ".txt";
    const std::string impCarta = "ImpCarta001000123#" + kCnpjA + ".txt";
    const std::string boleto = "Boleto001000000001#" + kCnpjA + ".txt";
    for (const auto& n : {status, cancela, impCarta, boleto})
        grava(comA / "-fil" / n);
    p.TimerLerFileTimer();
    std::map<std::string, Chamada> porArquivo;
    for (const auto& c : chamadas)
        porArquivo.emplace(c.pedido.arquivo, c);
    ASSERT_EQ(porArquivo.count(danfe), 1u);
    EXPECT_EQ(porArquivo.at(danfe).leitor, Leitor::Ler_File_Danfe);
    EXPECT_EQ(porArquivo.at(danfe).pedido.serie, 2);
    EXPECT_EQ(porArquivo.at(danfe).pedido.numero, 77);
    EXPECT_TRUE(porArquivo.at(danfe).naPastaReq);
    ASSERT_EQ(porArquivo.count(status), 1u);
    EXPECT_EQ(porArquivo.at(status).leitor, Leitor::Ler_File_Status);
    EXPECT_TRUE(fs::exists(comA / "-fil" / status)); // the status request is not moved
    ASSERT_EQ(porArquivo.count(impCarta), 1u);
    EXPECT_EQ(porArquivo.at(impCarta).leitor, Leitor::Ler_File_Print_Carta);
    EXPECT_EQ(porArquivo.at(impCarta).pedido.numero, 123);
    EXPECT_EQ(porArquivo.count(cancela), 0u);
    EXPECT_TRUE(fs::exists(comA / "-fil" / cancela)); // no reader: nothing lost
    EXPECT_TRUE(fs::exists(comA / "-fil" / boleto));
    EXPECT_TRUE(
        m_inst->registrou("ciclo", "arquivo " + cancela +
                                       ": leitor Ler_File_Cancela ainda não disponível; o arquivo fica na "
                                       "pasta de troca"));
    bool boletoRejeitado = false;
    for (const auto& a : p.tblNotas.entradas())
        if (a.fileTxt == boleto && a.Situacao == "Arquivo rejeitado" && a.nNota == 1 && a.nSerie == 1)
            boletoRejeitado = true;
    EXPECT_TRUE(boletoRejeitado);
}

TEST_F(DbCicloLeitura, ACycleSurvivesReadersThatThrowAndALostDatabase) {
    int notas = 0;
    registra(Leitor::Ler_File_Nota, [&](const Pedido& pedido) {
        ++notas;
        if (pedido.numero == 10 || pedido.numero == 123) throw std::runtime_error("falha do leitor");
    });
    insereFila(kCnpjA, 1, 0, 10, 1, 55, "a");
    insereFila(kCnpjA, 2, 0, 11, 1, 55, "b");
    fs::create_directories(comA / "-fil");
    grava(comA / "-fil" / ("Nota001000000123#" + kCnpjA + ".txt"));
    grava(comA / "-fil" / ("Nota001000000124#" + kCnpjA + ".txt"));

    auto& p = app->principal();
    p.TimerLerFileTimer();
    EXPECT_EQ(notas, 4);
    // Both rows are marked, whatever the reader did; the request of the failing reader is kept in req\.
    EXPECT_EQ(fila(), (std::map<std::int64_t, std::int64_t>{{1, 2}, {2, 2}}));
    EXPECT_TRUE(fs::exists(m_inst->inst().home / "NFE" / "req" / ("Nota001000000123#" + kCnpjA + ".txt")));
    EXPECT_TRUE(p.TimerLerFile.Enabled());

    // The NF-e database goes away: the tick reconnects, fails, does no work and still re-arms.
    erp.reset();
    p.OpenFile();
    app->nfe().dtmConectBanco(false);
    const fs::path banco = m_inst->arquivoNFE();
    fs::rename(banco, banco.string() + ".fora");
    p.TimerLerFileTimer();
    EXPECT_TRUE(p.Reinicializar);
    EXPECT_TRUE(p.TimerLerFile.Enabled());
    EXPECT_EQ(p.TimerLerFile.Interval(), std::chrono::milliseconds(250));
    EXPECT_EQ(notas, 4);

    fs::rename(banco.string() + ".fora", banco);
    insereFila(kCnpjA, 3, 0, 12, 1, 55, "c");
    p.TimerLerFileTimer();
    EXPECT_FALSE(p.Reinicializar);
    EXPECT_EQ(notas, 5);
}

// The program is ending while a tick works: the request being handled is finished, the tick stops before
// the next one, and what was not taken (queue row, request file) is there for the next run as it was.
TEST_F(DbCicloLeitura, AnEndingProgramStopsTheTickBetweenRequests) {
    bool encerrando = false;
    registra(Leitor::Ler_File_Nota, [&](const Pedido&) { encerrando = true; });
    insereFila(kCnpjA, 1, 0, 10, 1, 55, "a");
    insereFila(kCnpjA, 2, 0, 11, 1, 55, "b");
    fs::create_directories(comA / "-fil");
    const std::string nota = "Nota001000000123#" + kCnpjA + ".txt";
    grava(comA / "-fil" / nota);

    auto& p = app->principal();
    p.Encerrando = [&] { return encerrando; };
    p.TimerLerFileTimer();
    ASSERT_EQ(chamadas.size(), 1u);
    EXPECT_EQ(chamadas[0].pedido.numero, 10);
    EXPECT_EQ(fila(), (std::map<std::int64_t, std::int64_t>{{1, 1}, {2, 0}}));
    EXPECT_TRUE(fs::exists(comA / "-fil" / nota));
    EXPECT_TRUE(p.TimerLerFile.Enabled());

    // The next run takes up the rest where it was left.
    encerrando = false;
    p.Encerrando = nullptr;
    p.TimerLerFileTimer();
    ASSERT_EQ(chamadas.size(), 3u);
    EXPECT_EQ(chamadas[1].pedido.numero, 11);
    EXPECT_EQ(chamadas[2].pedido.arquivo, nota);
    EXPECT_EQ(fila(), (std::map<std::int64_t, std::int64_t>{{1, 2}, {2, 2}}));
}

TEST_F(DbCicloLeitura, AnOverflowingActivityListMakesTheNextTickReconnect) {
    auto& p = app->principal();
    p.TimerLerFileTimer();
    EXPECT_FALSE(p.Reinicializar);
    for (int i = 0; i < 202; ++i)
        p.incluirStatus("x", "y", i, 0);
    EXPECT_EQ(p.tblNotas.tamanho(), 1u);
    EXPECT_TRUE(p.Reinicializar);
    // A company enabled meanwhile is served from the re-initialisation on.
    {
        fb::Transaction tx(conexaoErp());
        tx.execute("UPDATE confignfe SET cnpj_ativo = 'F' WHERE cnpj_emi = ?", {kCnpjB});
        tx.commit();
    }
    p.TimerLerFileTimer();
    EXPECT_FALSE(p.Reinicializar);
    ASSERT_EQ(p.qryEmpresa().size(), 1u);
    EXPECT_EQ(p.qryEmpresa()[0].cnpj_emi, "12.345.678/0001-95");
    ASSERT_EQ(p.qryEmp2().size(), 1u);
    EXPECT_EQ(p.qryEmp2()[0].NOM_EMI, "Alfa Comercio");
}

// Conditions that last (a rejected name, a request that cannot be moved, the database away) are seen on
// every tick; the log gets a line when each starts and one when it ends, never one per tick.
TEST_F(DbCicloLeitura, LastingConditionsAreLoggedWhenTheyStartAndWhenTheyEnd) {
    registra(Leitor::Ler_File_Nota);
    auto& p = app->principal();
    const auto linhasCom = [&](std::uint64_t desde, const std::string& trecho) {
        int n = 0;
        for (const auto& e : m_inst->log().since(desde))
            if (e.text.find(trecho) != std::string::npos) ++n;
        return n;
    };
    const auto ticks = [&](int n) {
        for (int i = 0; i < n; ++i)
            p.TimerLerFileTimer();
    };
    fs::create_directories(comA / "-fil");

    // A name without series and number.
    const std::string rejeitado = "Nota#" + kCnpjA + ".txt";
    auto inicio = m_inst->log().lastId();
    grava(comA / "-fil" / rejeitado);
    ticks(5);
    EXPECT_EQ(linhasCom(inicio, rejeitado), 2); // the activity entry and the warning, once
    EXPECT_EQ(p.tblNotas.tamanho(), 1u);
    fs::remove(comA / "-fil" / rejeitado);
    ticks(2);
    EXPECT_EQ(linhasCom(inicio, rejeitado), 3);
    EXPECT_TRUE(m_inst->registrou("ciclo", "arquivo " + rejeitado +
                                               ": não está mais rejeitado (tomado ou retirado da pasta de troca)"));

    // The base folder's req cannot take the request: the file stays and is tried again, quietly.
    const std::string nota = "Nota001000000123#" + kCnpjA + ".txt";
    const fs::path req = m_inst->inst().home / "NFE" / "req";
    fs::rename(req, req.string() + ".fora");
    grava(req, "não é uma pasta");
    inicio = m_inst->log().lastId();
    grava(comA / "-fil" / nota);
    ticks(5);
    EXPECT_TRUE(chamadas.empty());
    EXPECT_TRUE(fs::exists(comA / "-fil" / nota));
    EXPECT_EQ(linhasCom(inicio, "não foi possível copiar"), 1);
    EXPECT_EQ(linhasCom(inicio, "não foi levado para req"), 1);
    fs::remove(req);
    fs::rename(req.string() + ".fora", req);
    ticks(1);
    ASSERT_EQ(chamadas.size(), 1u);
    EXPECT_TRUE(chamadas[0].naPastaReq);
    EXPECT_EQ(linhasCom(inicio, "não foi possível copiar"), 1);
    EXPECT_EQ(linhasCom(inicio, nota + ": não está mais parado"), 1);
    EXPECT_EQ(linhasCom(inicio, "movido para"), 1);

    // The NF-e database goes away for a while.
    erp.reset();
    app->nfe().dtmConectBanco(false);
    p.OpenFile();
    const fs::path banco = m_inst->arquivoNFE();
    fs::rename(banco, banco.string() + ".fora");
    inicio = m_inst->log().lastId();
    ticks(5);
    EXPECT_TRUE(p.Reinicializar);
    EXPECT_EQ(linhasCom(inicio, "Erro ao conectar o banco de dados da \"NFE\"..."), 1);
    EXPECT_EQ(linhasCom(inicio, "detalhe: banco"), 1);
    EXPECT_EQ(linhasCom(inicio, "banco NF-e indisponível"), 1);
    fs::rename(banco.string() + ".fora", banco);
    ticks(2);
    EXPECT_FALSE(p.Reinicializar);
    EXPECT_TRUE(m_inst->registrou("dtmNFE_grd", "banco de dados da \"NFE\" conectado de novo"));
    EXPECT_TRUE(m_inst->registrou("ciclo", "banco NF-e disponível de novo"));
    EXPECT_EQ(linhasCom(inicio, "Erro ao conectar"), 1);
}

} // namespace
