// "Eliminar lancamentos ?" on a real NF-e database: what is counted, asked and deleted, and when the work
// is committed, seen from another connection (the ERP's) at each commit the purge reports.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "data/InstalacaoTeste.h"
#include "data/TdtmGerencia.h"
#include "data/TdtmNFE_grd.h"
#include "engine/ExclusaoTemporarios.h"
#include "infra/fb/Transaction.h"

using namespace kestrova;
using namespace std::chrono;

namespace {

const char* const kFilhas[] = {"NOTAS_CAB",      "NOTAS_FAT",         "NOTAS_ITEM",     "NOTAS_ITEM_II",
                               "NOTAS_ITEM_IMP", "NOTAS_ITEM_IBSCBS", "NOTAS_ITEM_REF", "NOTAS_OBS",
                               "NOTAS_PAG",      "NOTAS_TOTAIS",      "NOTAS_TRANSP"};

class DbExclusaoTemporarios : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        auto t = test::fbTarget(why);
        if (!t) GTEST_SKIP() << why;
        m_inst = std::make_unique<test::InstalacaoTeste>(*t);
        m_erp = std::make_unique<fb::Connection>(m_inst->conectaErp(m_inst->arquivoNFE()));
        m_gerencia = std::make_unique<TdtmGerencia>(m_inst->log(), m_inst->inst());
        m_nfe = std::make_unique<TdtmNFE_grd>(m_inst->log(), m_inst->inst(), *m_gerencia);
        ASSERT_TRUE(m_nfe->dtmConectBanco(true));
    }

    /// `quantas` notes from id `primeiro` on, dated `data`, each with one row in every child table, one
    /// correction-letter row and one queue row.
    void notas(int primeiro, int quantas, fb::Date data) {
        fb::Transaction tx(*m_erp);
        for (int id = primeiro; id < primeiro + quantas; ++id) {
            tx.execute("INSERT INTO notas (id_nota, cnpj, nnota, nserie, datanota, status) VALUES (?, ?, ?, 1, ?, 2)",
                       {id, std::string("11222333000181"), id, data});
            for (const char* t : kFilhas)
                tx.execute(std::string("INSERT INTO ") + t + " (id_nota) VALUES (?)", {id});
            tx.execute("INSERT INTO notas_cce (id_nota, n_item) VALUES (?, 1)", {id});
            tx.execute("INSERT INTO notas_txt (cnpj, idTimer, status, nNota, nSerie, nModelo) VALUES (?, ?, 1, ?, 1, 55)",
                       {std::string("11222333000181"), id, id});
        }
        tx.commit();
    }

    /// Rows of a table as another program sees them now (committed work only).
    long long linhas(const std::string& tabela) {
        fb::Transaction tx(*m_erp);
        const auto r = tx.queryOne("SELECT COUNT(*) FROM " + tabela);
        return r.at(0).asInt();
    }

    struct Registro {
        std::vector<std::string> perguntas, linhas, mensagens;
        std::vector<long long> commitsAntes; // NOTAS rows another connection sees at each commit
        std::vector<long long> excluidasNoCommit;
    };

    long long eliminar(year_month_day dia, Registro& r, std::vector<bool> respostas = {true, true}) {
        AcompanhaExclusao a;
        a.confirma = [&](const std::string& p) {
            r.perguntas.push_back(p);
            return r.perguntas.size() <= respostas.size() && respostas[r.perguntas.size() - 1];
        };
        a.limpaTexto = [&] { r.linhas.clear(); };
        a.linha = [&](const std::string& l) { r.linhas.push_back(l); };
        a.gravado = [&](long long excluidas) {
            r.excluidasNoCommit.push_back(excluidas);
            r.commitsAntes.push_back(linhas("NOTAS"));
        };
        a.mensagem = [&](const std::string& m) { r.mensagens.push_back(m); };
        return EliminarLancamentos(*m_nfe, dia, a);
    }

    std::unique_ptr<test::InstalacaoTeste> m_inst;
    std::unique_ptr<fb::Connection> m_erp;
    std::unique_ptr<TdtmGerencia> m_gerencia;
    std::unique_ptr<TdtmNFE_grd> m_nfe;
};

TEST_F(DbExclusaoTemporarios, DataAnteriorATodasContaZeroEGravaUmaVez) {
    notas(1, 3, {2025, 3, 10});
    Registro r;
    EXPECT_EQ(eliminar(year(2025) / 3 / 10, r), 0); // the notes of the chosen day are not older than it
    EXPECT_EQ(r.perguntas, (std::vector<std::string>{"Eliminar documentos com data menor que: 10/03/2025",
                                                     "Eliminar 0 documentos"}));
    EXPECT_EQ(r.linhas, (std::vector<std::string>{"Total: 0", "Final: 0"}));
    EXPECT_EQ(r.excluidasNoCommit, std::vector<long long>{0});
    EXPECT_EQ(r.mensagens, std::vector<std::string>{"Ok - finalizado"});
    EXPECT_EQ(linhas("NOTAS"), 3);
}

// 1200 old notes: a commit before the 1st, the 501st and the 1001st and one at the end, each making the
// batch before it visible to the ERP; the notes of the chosen day, the letters and the queue stay.
TEST_F(DbExclusaoTemporarios, MilEDuzentasNotasGravamDeQuinhentasEmQuinhentas) {
    notas(1, 1200, {2024, 12, 31});
    notas(5001, 2, {2025, 1, 1});
    Registro r;
    EXPECT_EQ(eliminar(year(2025) / 1 / 1, r), 1200);
    EXPECT_EQ(r.perguntas.at(1), "Eliminar 1200 documentos");
    EXPECT_EQ(r.linhas,
              (std::vector<std::string>{"Total: 1200", "Atual: 0", "Atual: 500", "Atual: 1000", "Final: 1200"}));
    EXPECT_EQ(r.excluidasNoCommit, (std::vector<long long>{0, 500, 1000, 1200}));
    EXPECT_EQ(r.commitsAntes, (std::vector<long long>{1202, 702, 202, 2}));
    EXPECT_EQ(r.mensagens, std::vector<std::string>{"Ok - finalizado"});
    for (const char* t : kFilhas)
        EXPECT_EQ(linhas(t), 2) << t;
    EXPECT_EQ(linhas("NOTAS_CCE"), 1202);
    EXPECT_EQ(linhas("NOTAS_TXT"), 1202);
}

// A No to either question leaves everything as it was, commits nothing and asks nothing more.
TEST_F(DbExclusaoTemporarios, NaoEmQualquerPerguntaNadaMuda) {
    notas(1, 4, {2024, 6, 1});
    struct Caso {
        std::vector<bool> respostas;
        std::size_t perguntas;
        std::vector<std::string> linhas;
    } casos[] = {
        {{false}, 1, {}},
        {{true, false}, 2, {"Total: 4"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.perguntas);
        Registro r;
        EXPECT_EQ(eliminar(year(2025) / 1 / 1, r, c.respostas), -1);
        EXPECT_EQ(r.perguntas.size(), c.perguntas);
        EXPECT_EQ(r.linhas, c.linhas);
        EXPECT_TRUE(r.excluidasNoCommit.empty());
        EXPECT_TRUE(r.mensagens.empty());
        EXPECT_EQ(linhas("NOTAS"), 4);
    }
}

} // namespace
