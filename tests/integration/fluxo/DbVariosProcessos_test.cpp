// Three issuer processes, each with a home of its own, share one NF-e database on the Firebird server and
// split thirty companies between them by their settings. Every request is answered once, by the process
// that holds its company's lease; one process is killed in the middle and its companies are taken over
// by the others once their leases have run out, and their requests answered, none twice.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fluxo/AmbienteServico.h"
#include "infra/fb/Transaction.h"
#include "platform/Installation.h"

using namespace kestrova;
using namespace kestrova::teste;
namespace fs = std::filesystem;

namespace {

class DbVariosProcessos : public AmbienteServico {
protected:
    static constexpr int kEmpresas = 30, kProcessos = 3, kPedidosPorEmpresa = 2;

    std::vector<std::string> m_empresas;

    void configuraEmpresas() {
        // The fixture's company is the first; the others are its branches.
        m_empresas.push_back(kCnpjFluxo);
        for (const auto& cnpj : adicionaFiliais(kEmpresas - 1)) m_empresas.push_back(cnpj);
    }

    /// A home per process: a copy of the installation's, with its third of the companies.
    std::vector<fs::path> homes() {
        std::vector<fs::path> r;
        for (int p = 0; p < kProcessos; ++p) {
            const fs::path home = p == 0 ? m_inst->home() : m_inst->pasta().path() / ("home" + std::to_string(p));
            if (p > 0) {
                fs::copy(m_inst->home(), home, fs::copy_options::recursive);
                fs::remove_all(home / "log");
                fs::create_directories(home / "log");
            }
            auto inst = platform::Installation::open(home);
            std::string proprias;
            for (int i = p * (kEmpresas / kProcessos); i < (p + 1) * (kEmpresas / kProcessos); ++i)
                proprias += m_empresas[static_cast<std::size_t>(i)] + ",";
            inst.settings.set("Ciclo", "Empresas", proprias);
            inst.settings.set("Ciclo", "ValidadeArrendamento", "3");
            inst.settings.set("Ciclo", "Trabalhadores", "4");
            inst.settings.save(home / "kestrova.ini");
            r.push_back(home);
        }
        return r;
    }

    /// Answer rows per invoice number, as the ERP reads them.
    std::map<long long, int> respostasPorNota() {
        std::map<long long, int> r;
        fb::Transaction tx(conexaoErp());
        for (const auto& linha : tx.query("SELECT nNota, COUNT(*) FROM notas_txt_ret GROUP BY nNota"))
            r[linha.at(0).asInt()] = static_cast<int>(linha.at(1).asInt());
        tx.commit();
        return r;
    }
};

TEST_F(DbVariosProcessos, ThreeProcessesShareThirtyCompaniesAndTakeOverAKilledOnesCompanies) {
    if (!m_inst->target().server) GTEST_SKIP() << "several processes on one database need the Firebird server";
    fase("empresas");
    configuraEmpresas();
    if (HasFatalFailure()) return;
    const auto casas = homes();

    fase("pedidos");
    const std::string texto = pedido("nfe_venda_icms00.txt");
    std::map<long long, std::string> empresaDaNota;
    {
        fb::Transaction tx(conexaoErp());
        int idTimer = 1;
        for (int j = 0; j < kPedidosPorEmpresa; ++j)
            for (int i = 0; i < kEmpresas; ++i) {
                const long long numero = 1000 + i * 10 + j;
                const auto& cnpj = m_empresas[static_cast<std::size_t>(i)];
                tx.execute("INSERT INTO notas_txt (cnpj, idTimer, status, nNota, nSerie, nModelo, txt_nota) "
                           "VALUES (?, ?, 0, ?, 1, 55, ?)",
                           {cnpj, idTimer++, numero, comEmitente(comNumero(texto, numero), cnpj)});
                empresaDaNota[numero] = cnpj;
            }
        tx.commit();
    }
    const auto total = static_cast<int>(empresaDaNota.size());

    fase("três processos");
    std::vector<std::unique_ptr<Servico>> servicos;
    for (int p = 0; p < kProcessos; ++p)
        servicos.push_back(std::make_unique<Servico>(casas[static_cast<std::size_t>(p)],
                                                     m_inst->pasta().path() / ("servico" + std::to_string(p) + ".txt")));
    // The second process is killed once the first answers are in, with its own companies' requests still
    // queued or in progress.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (static_cast<int>(respostasPorNota().size()) < 3 && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    servicos[1]->mata();
    const int naMorte = static_cast<int>(respostasPorNota().size());
    std::cout << "[ morte    ] processo 2 morto com " << naMorte << " de " << total << " respondidos" << std::endl;

    fase("tomada das empresas");
    std::map<long long, int> respostas;
    while (std::chrono::steady_clock::now() < limite) {
        respostas = respostasPorNota();
        if (static_cast<int>(respostas.size()) == total) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Nothing more comes afterwards either.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    respostas = respostasPorNota();
    servicos.clear();

    EXPECT_EQ(static_cast<int>(respostas.size()), total) << "requests without an answer";
    for (const auto& [numero, n] : respostas) EXPECT_EQ(n, 1) << "invoice " << numero << " answered " << n << " times";
    {
        fb::Transaction tx(conexaoErp());
        for (const auto& linha : tx.query("SELECT cnpj, nNota, TXT_nota FROM notas_txt_ret")) {
            const long long numero = linha.at(1).asInt();
            EXPECT_EQ(linha.at(0).asText(), empresaDaNota[numero]) << numero;
            EXPECT_EQ(valor(linha.at(2).asText(), "Resultado"), "100") << numero << ": " << linha.at(2).asText();
        }
        tx.commit();
    }

    // Who served what: the companies of the killed process are in the logs of the other two as taken over,
    // and no company was taken by two processes that were alive at the same time.
    std::vector<std::string> logs;
    for (const auto& casa : casas) logs.push_back(le(casa / "log" / "kestrova.log"));
    std::set<std::string> tomadas;
    for (int i = kEmpresas / kProcessos; i < 2 * (kEmpresas / kProcessos); ++i) {
        const auto& cnpj = m_empresas[static_cast<std::size_t>(i)];
        EXPECT_NE(logs[1].find("empresa " + cnpj + " atendida por este processo"), std::string::npos) << cnpj;
        const bool pelo0 = logs[0].find("empresa " + cnpj + " atendida por este processo") != std::string::npos;
        const bool pelo2 = logs[2].find("empresa " + cnpj + " atendida por este processo") != std::string::npos;
        EXPECT_TRUE(pelo0 || pelo2) << cnpj << " not taken over";
        EXPECT_FALSE(pelo0 && pelo2) << cnpj << " taken by both survivors";
        if (pelo0 || pelo2) tomadas.insert(cnpj);
    }
    for (int p : {0, 2})
        for (int i = p * (kEmpresas / kProcessos); i < (p + 1) * (kEmpresas / kProcessos); ++i) {
            const auto& cnpj = m_empresas[static_cast<std::size_t>(i)];
            for (int outro = 0; outro < kProcessos; ++outro) {
                if (outro == p) continue;
                EXPECT_EQ(logs[static_cast<std::size_t>(outro)].find("empresa " + cnpj + " atendida por este processo"),
                          std::string::npos)
                    << cnpj << " of process " << p << " served by process " << outro;
            }
        }
    RecordProperty("tomadas", static_cast<int>(tomadas.size()));
}

} // namespace
