// The queue's pending rows announced by the database (trigger, event, listener) and found for every
// company with one query, on a real installation (embedded engine or the test server).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "data/BancoNFETeste.h"
#include "data/FilaPedidos.h"
#include "data/OuvinteFila.h"
#include "infra/fb/EventWatcher.h"
#include "infra/fb/Transaction.h"

using namespace kestrova;
using namespace std::chrono;

namespace {

// Waits (a failure guard, not a timing bound) until the predicate holds.
template <class F> bool ate(F pronto, seconds limite = seconds(30)) {
    const auto fim = steady_clock::now() + limite;
    while (!pronto() && steady_clock::now() < fim)
        std::this_thread::sleep_for(milliseconds(2));
    return pronto();
}

class DbFilaAviso : public test::BancoNFETeste {
protected:
    fb::ConnectParams params() const { return m_inst->target().params(m_inst->arquivoNFE()); }

    // What the ERP does: one statement in a transaction of its own, committed.
    void erp(const std::string& sql, const std::vector<fb::Param>& valores = {}) {
        auto c = m_inst->conectaErp(m_inst->arquivoNFE());
        fb::Transaction tx(c);
        tx.execute(sql, valores);
        tx.commit();
    }
    void enfileira(const std::string& cnpj, int status, int modelo, long long nNota = 1) {
        erp("INSERT INTO NOTAS_TXT (CNPJ, IDTIMER, STATUS, NNOTA, NSERIE, NMODELO, TXT_NOTA) VALUES (?, 1, ?, ?, 1, "
            "?, 'x')",
            {cnpj, std::int64_t{status}, std::int64_t{nNota}, std::int64_t{modelo}});
    }
};

} // namespace

// Which commits post the event: a new pending row, a row put back to pending; not a row written handled,
// a handled row aged, or a pending row changed otherwise.
TEST_F(DbFilaAviso, OGatilhoAvisaSoPedidosPendentes) {
    auto nossa = fb::Connection::attach(params());
    fb::EventWatcher vigia(nossa, {data::OuvinteFila::kEvento});
    // Posts delivered until `quantos` came (a post too many shows here or in the next case).
    const auto espera = [&](unsigned long quantos) {
        unsigned long n = 0;
        for (int i = 0; i < 300 && n < quantos; ++i)
            for (const auto& [nome, conta] : vigia.wait(milliseconds(100)))
                n += conta;
        return n;
    };
    struct Caso {
        const char* nome;
        std::string sql; // what the ERP commits before a new pending row (the row that ends the wait)
        unsigned long postados;
    };
    const Caso casos[] = {
        {"linha nova pendente", "", 1},
        {"linha nova já tratada", "INSERT INTO NOTAS_TXT (CNPJ, STATUS, NMODELO) VALUES ('1', 1, 55)", 1},
        {"tratada envelhece", "UPDATE NOTAS_TXT SET STATUS = STATUS + 1 WHERE STATUS > 0", 1},
        {"pendente muda outra coluna", "UPDATE NOTAS_TXT SET IDTIMER = 9 WHERE STATUS = 0", 1},
        {"tratada volta a pendente", "UPDATE NOTAS_TXT SET STATUS = 0 WHERE STATUS > 0", 2},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        if (!caso.sql.empty()) erp(caso.sql);
        enfileira("11222333000181", 0, 55);
        EXPECT_EQ(espera(caso.postados), caso.postados);
    }
}

// The listener hears a row committed by another connection and stops at once when destroyed.
TEST_F(DbFilaAviso, OuvinteAvisaPedidoDeOutraConexao) {
    std::atomic<int> avisos{0};
    data::OuvinteFila ouvinte(m_inst->log(), params(), [&] { ++avisos; });
    ASSERT_TRUE(ate([&] { return ouvinte.escutando(); }));
    enfileira("11222333000181", 0, 55);
    ASSERT_TRUE(ate([&] { return avisos >= 1; }));
    enfileira("11222333000181", 0, 65, 2);
    ASSERT_TRUE(ate([&] { return avisos >= 2; }));
    EXPECT_EQ(ouvinte.avisos(), static_cast<std::uint64_t>(avisos.load()));
}

// A database that cannot be reached: one warning, no callback, and the pause is cut short by the end.
TEST_F(DbFilaAviso, OuvinteSemBancoAvisaUmaVezEParaNaPausa) {
    auto p = params();
    p.database = p.database + ".nao-existe";
    data::OuvinteFila::Opcoes o;
    o.esperaInicial = milliseconds(1);
    o.esperaMaxima = hours(1); // the listener is soon in a long pause
    std::atomic<int> avisos{0};
    {
        data::OuvinteFila ouvinte(m_inst->log(), p, [&] { ++avisos; }, o);
        // A few attempts go by.
        ASSERT_TRUE(ate([&] { return m_inst->mensagens(data::OuvinteFila::kOrigem).size() >= 1; }));
        std::this_thread::sleep_for(milliseconds(50));
        EXPECT_FALSE(ouvinte.escutando());
    }
    EXPECT_EQ(avisos, 0);
    EXPECT_EQ(m_inst->mensagens(data::OuvinteFila::kOrigem).size(), 1u);
}

// The server stopped and started again: the listener says so once, listens again, wakes the cycle for
// what was committed meanwhile, and hears the next row. Needs the server started by
// scripts/firebird-server.sh (it is killed and started again), so it runs only when asked for
// (KESTROVA_DERRUBA_SERVIDOR=1): the suite's other tests share that server and would fail with it.
TEST_F(DbFilaAviso, OuvinteVoltaDepoisQueOServidorVolta) {
    if (!m_inst->target().server) GTEST_SKIP() << "only against the test server";
    if (!std::getenv("KESTROVA_DERRUBA_SERVIDOR"))
        GTEST_SKIP() << "kills the shared test server: KESTROVA_DERRUBA_SERVIDOR=1 to run it alone";
    m_nfe.reset(); // the module's attachment would only be in the way
    data::OuvinteFila::Opcoes o;
    o.verificacao = milliseconds(100);
    o.esperaInicial = milliseconds(100);
    o.esperaMaxima = milliseconds(400);
    std::atomic<int> avisos{0};
    data::OuvinteFila ouvinte(m_inst->log(), params(), [&] { ++avisos; }, o);
    ASSERT_TRUE(ate([&] { return ouvinte.escutando(); }));
    const std::string script = std::string(KESTROVA_SOURCE_DIR) + "/scripts/firebird-server.sh";
    ASSERT_EQ(std::system(("bash " + script + " crash 1 >/dev/null").c_str()), 0);
    // The script returns with the server up again; the listener may or may not have noticed yet.
    ASSERT_TRUE(ate([&] { return m_inst->mensagens(data::OuvinteFila::kOrigem).size() >= 2; }, seconds(60)));
    ASSERT_TRUE(ate([&] { return ouvinte.escutando(); }, seconds(60)));
    const int depoisDaVolta = avisos;
    EXPECT_GE(depoisDaVolta, 1); // the wake for the rows committed while it was away
    ASSERT_TRUE(ate([&] {
        try {
            enfileira("11222333000181", 0, 55);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }, seconds(60)));
    ASSERT_TRUE(ate([&] { return avisos > depoisDaVolta; }));
    const auto linhas = m_inst->mensagens(data::OuvinteFila::kOrigem);
    ASSERT_EQ(linhas.size(), 2u);
    EXPECT_NE(linhas[0].find("sem aviso do banco"), std::string::npos) << linhas[0];
    EXPECT_NE(linhas[1].find("de novo"), std::string::npos) << linhas[1];
}

// The one query of the idle tick: pending rows (status 0) of each model, among the enabled companies
// given, the queue's CNPJ compared upper-cased.
TEST_F(DbFilaAviso, UmaConsultaAchaAsEmpresasComPedidos) {
    struct Linha {
        const char* cnpj;
        int status, modelo;
    };
    const Linha linhas[] = {
        {"11222333000181", 0, 55},  // NF-e pending
        {"11222333000181", 1, 65},  // handled NFC-e: not pending
        {"44555666000172", 0, 65},  // NFC-e pending
        {"44555666000172", 5, 55},  // aged
        {"12abc34501de35", 0, 55},  // alphanumeric, typed in lower case by the ERP
        {"99888777000166", 0, 55},  // a company not enabled
        {"77666555000144", 2, 55},  // only handled rows
        {"11222333000181", 0, 57},  // another model
    };
    for (const auto& l : linhas)
        enfileira(l.cnpj, l.status, l.modelo);
    m_nfe->dtmNFECommit(); // a fresh snapshot of the module's transaction
    const std::set<std::string> habilitadas{"11222333000181", "44555666000172", "12ABC34501DE35", "77666555000144"};
    auto r = data::EmpresasComPedidos(*m_nfe, habilitadas, {55, 65});
    const std::map<int, std::set<std::string>> esperado{{55, {"11222333000181", "12ABC34501DE35"}},
                                                        {65, {"44555666000172"}}};
    EXPECT_EQ(r, esperado);
    EXPECT_EQ(data::EmpresasComPedidos(*m_nfe, habilitadas, {65}),
              (std::map<int, std::set<std::string>>{{65, {"44555666000172"}}}));
    EXPECT_EQ(data::EmpresasComPedidos(*m_nfe, {}, {55, 65}),
              (std::map<int, std::set<std::string>>{{55, {}}, {65, {}}}));
}
