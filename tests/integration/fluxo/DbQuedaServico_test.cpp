// The issuer killed without warning, again and again, while it works through a pile of invoices that
// came through the queue and as files; then started once more and left to finish. Whatever the moment
// of the kill, every request ends answered, no request is lost, and no invoice is authorized twice.
// The issuer runs as the real service process; SEFAZ is the simulator on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "data/Condicao.h"
#include "data/TdtmNFE_grd.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "fluxo/AmbienteServico.h"
#include "infra/fb/Transaction.h"
#include "nfe/NotaArmazenada.h"

using namespace kestrova;
using namespace kestrova::teste;
namespace fs = std::filesystem;

namespace {

class DbQuedaServico : public AmbienteServico {};

TEST_F(DbQuedaServico, KilledAtRandomMomentsLosesNothingAndNeverAuthorizesTwice) {
    // On the embedded engine every process shares the lock table of the database file. A run killed while
    // it held that table's mutex (seen at 267 ms, in its first attachment) leaves it held for good: every
    // later run, and this test's own connection, then waits forever. The server drops a dead process's
    // connection at once, which is the installation this test speaks of.
    if (!m_inst->target().server) GTEST_SKIP() << "kills need the Firebird server (KESTROVA_FB_MODE=server)";
    std::vector<Pedido> pedidos;
    const std::string texto = pedido("nfe_venda_icms00.txt");
    for (int i = 0; i < 24; ++i) {
        pedidos.push_back({500 + i, false});
        enfileira(100 + i, 500 + i, 1, comNumero(texto, 500 + i));
    }
    for (int i = 0; i < 24; ++i) {
        pedidos.push_back({700 + i, true});
        deixaArquivo(700 + i, 1, comNumero(texto, 700 + i));
    }

    std::mt19937 gerador = geradorSemeado();
    // Twenty kills cost a few seconds and reach every phase over repeated runs.
    Quedas quedas;
    quedas.rodadas = 20;
    const auto total = static_cast<long long>(pedidos.size());
    const std::string andamento =
        mataAoAcaso(quedas, gerador, [&] { return autorizadas(); }, [&] { return autorizadas() >= total; });
    RecordProperty("mortes", andamento);
    std::cout << "[ mortes   ] " << andamento << std::endl;

    const auto vazia = [](const fs::path& pasta) {
        std::error_code ec;
        return !fs::exists(pasta) || fs::is_empty(pasta, ec);
    };
    fase("última execução, deixada terminar");
    // Left alone, the last run answers everything that is still open. The last answer is written
    // before its request file is archived: the run is stopped only once its folders are empty too.
    {
        Servico s(m_inst->home(), saida());
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while ((respondidos(pedidos) < static_cast<int>(pedidos.size()) || !vazia(m_com / "-fil") ||
                !vazia(m_inst->home() / "NFE" / "req") || !vazia(m_inst->home() / "NFE" / "resp")) &&
               std::chrono::steady_clock::now() < limite && s.vivo())
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        s.mata();
    }

    fase("conferência");
    // What the runs met on their way, for the report: files handed back after a kill, sends answered
    // "already authorized" by SEFAZ.
    relataRetomadas({{"pedidos devolvidos", "numa execução interrompida; volta"},
                     {"respostas entregues depois", "de uma execução interrompida"},
                     {"duplicidades", ": 204 "}});

    // Every note SEFAZ holds, by key; one per invoice, never a second key for a number.
    std::map<std::string, std::string> protocolos;
    {
        std::istringstream in(m_sim->estado());
        std::string linha;
        std::smatch m;
        while (std::getline(in, linha))
            if (std::regex_search(linha, m, std::regex("^nota (\\d{44}) cStat=100 nProt=(\\d+)")))
                protocolos[m[1]] = m[2];
    }
    EXPECT_EQ(protocolos.size(), pedidos.size()) << m_sim->estado();

    for (const auto& p : pedidos) {
        SCOPED_TRACE(std::to_string(p.numero) + (p.porArquivo ? " por arquivo" : " pela fila"));
        const auto r = resposta(p);
        ASSERT_TRUE(r.has_value()) << le(saida()) << vistos();
        EXPECT_EQ(valor(*r, "Resultado"), "100") << *r;
        const std::string chave = valor(*r, "ChaveNFE");
        ASSERT_EQ(protocolos.count(chave), 1u) << *r;
        EXPECT_EQ(valor(*r, "nProtocolo"), protocolos[chave]) << *r;
        if (!p.porArquivo) {
            EXPECT_EQ(respostas(p.numero).size(), 1u);
        }

        const auto linha = linhaNota(p.numero);
        ASSERT_TRUE(linha.has_value());
        EXPECT_EQ(linha->status, 2);
        EXPECT_EQ(linha->chave, chave);
        EXPECT_EQ(linha->protocolo, protocolos[chave]);
        const auto proc = arquivos(chave + "-procNfe.xml");
        ASSERT_EQ(proc.size(), 1u);
        const auto nota = nfe::carregarNotaArquivo(proc[0]);
        EXPECT_EQ(nota.cStat, 100);
        EXPECT_EQ(nota.nProt, protocolos[chave]);
    }

    // Nothing waits anywhere: no request file in the exchange folder or half-way in the base folder,
    // no answer left undelivered, no queue row left unread.
    EXPECT_TRUE(vazia(m_com / "-fil"));
    EXPECT_TRUE(vazia(m_inst->home() / "NFE" / "req"));
    EXPECT_TRUE(vazia(m_inst->home() / "NFE" / "resp"));
    {
        fb::Transaction tx(conexaoErp());
        EXPECT_EQ(tx.queryOne("SELECT COUNT(*) FROM notas_txt WHERE status = 0").at(0).asInt(), 0);
        tx.commit();
    }
    // Each request file is archived once, in the month folder of its invoice.
    EXPECT_EQ(arquivos(std::string("#") + kCnpjFluxo + ".txt").size(), 24u);
}

// What a killed run leaves in the issuer's own folders is picked up by the first tick of the next:
// a request taken from the exchange folder but never answered is issued and answered, an answer
// written but not delivered reaches the ERP, and half-made copies disappear.
TEST_F(DbQuedaServico, TheNextRunTakesUpWhatAKilledRunLeftInItsFolders) {
    const fs::path req = m_inst->home() / "NFE" / "req", resp = m_inst->home() / "NFE" / "resp";
    fs::create_directories(req);
    fs::create_directories(resp);
    const std::string pedidoNome = std::string("Nota001000000901#") + kCnpjFluxo + ".txt";
    const std::string respostaNome = std::string("resp-nota001000000902#") + kCnpjFluxo + ".txt";
    const std::string outraEmpresa = "Nota001000000903#45723174000110.txt";
    std::ofstream(req / pedidoNome, std::ios::binary) << comNumero(pedido("nfe_venda_icms00.txt"), 901);
    std::ofstream(req / outraEmpresa, std::ios::binary) << "de outra empresa";
    std::ofstream(resp / respostaNome, std::ios::binary) << "Resultado=100\r\nMensagem=Autorizado\r\n";
    std::ofstream(req / ("." + pedidoNome + ".parcial"), std::ios::binary) << "metade";
    fs::create_directories(m_com / "-Resp");
    std::ofstream(m_com / "-Resp" / ("." + respostaNome + ".parcial"), std::ios::binary) << "metade";

    ciclo();

    const auto r = respostaArquivo(901, 1);
    ASSERT_TRUE(r.has_value()) << vistos();
    EXPECT_EQ(valor(*r, "Resultado"), "100") << *r;
    EXPECT_EQ(le(m_com / "-Resp" / respostaNome), "Resultado=100\r\nMensagem=Autorizado\r\n");
    EXPECT_FALSE(fs::exists(req / pedidoNome));
    EXPECT_FALSE(fs::exists(resp / respostaNome));
    EXPECT_FALSE(fs::exists(req / ("." + pedidoNome + ".parcial")));
    EXPECT_FALSE(fs::exists(m_com / "-Resp" / ("." + respostaNome + ".parcial")));
    EXPECT_EQ(arquivos(pedidoNome).size(), 1u); // archived in the month folder
    // Another company's leftovers wait for that company's turn.
    EXPECT_TRUE(fs::exists(req / outraEmpresa));
}

} // namespace
