// Leases of companies between issuer processes, on the real database: who may take a company, when a
// lease counts as run out, and that a company never has two holders. Expiry is made by moving VENCE back
// on the database's own clock, never by waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "data/ArrendamentoEmpresas.h"
#include "data/BancoNFETeste.h"
#include "infra/fb/FirebirdError.h"
#include "infra/fb/Transaction.h"

using namespace kestrova;
using kestrova::data::ArrendamentoEmpresas;

namespace {

constexpr std::chrono::seconds kValidade{10};
const std::string X = "11222333000181", Y = "11222333000262", Z = "11222333000343";

class DbArrendamentoEmpresas : public test::BancoNFETeste {
protected:
    ArrendamentoEmpresas processo(const std::string& dono) { return {*m_nfe, dono, "nota", kValidade}; }

    /// Moves the company's lease end to `segundos` from now (negative: in the past).
    void venceEm(const std::string& cnpj, int segundos) {
        fb::Transaction tx(m_nfe->Conexao());
        tx.execute("UPDATE EMPRESA_PROCESSO SET VENCE = DATEADD(SECOND, ?, CURRENT_TIMESTAMP) WHERE CNPJ = ?",
                   {segundos, cnpj});
        tx.commit();
    }
    std::string dono(const std::string& cnpj) {
        fb::Transaction tx(m_nfe->Conexao());
        const auto linhas = tx.query("SELECT DONO FROM EMPRESA_PROCESSO WHERE CNPJ = ? AND PAPEL = 'nota'", {cnpj});
        tx.commit();
        return linhas.empty() || linhas.front().at(0).isNull() ? std::string() : linhas.front().at(0).asText();
    }
};

using Conjunto = std::set<std::string>;

TEST_F(DbArrendamentoEmpresas, OwnCompaniesAreTakenWhenFreeAndOnlyThen) {
    auto a = processo("A"), b = processo("B");
    EXPECT_EQ(a.renova({X, Y}, {}), (Conjunto{X, Y}));
    // Held and valid: nobody else gets them, however they list them.
    EXPECT_EQ(b.renova({X, Y}, {}), Conjunto{});
    EXPECT_EQ(a.renova({X, Y}, {}), (Conjunto{X, Y})) << "renewal keeps what is held";

    // A's lease of X runs out (A stopped renewing): B, whose company X also is, takes it at once, and A's
    // next renewal finds it gone.
    venceEm(X, -1);
    EXPECT_EQ(b.renova({X, Y}, {}), Conjunto{X});
    EXPECT_EQ(dono(X), "B");
    EXPECT_EQ(a.renova({Y}, {}), Conjunto{Y});
}

TEST_F(DbArrendamentoEmpresas, AnotherProcesssCompanyIsTakenOnlyWhenOrphaned) {
    auto a = processo("A"), c = processo("C");
    ASSERT_EQ(a.renova({X}, {}), Conjunto{X});
    struct Caso {
        int venceEm; // seconds from now
        bool tomada;
    };
    // Running out is not enough: a whole validity more gives the process serving it (or restarting)
    // the time to renew before anybody else takes its company.
    for (const Caso caso : {Caso{5, false}, Caso{-1, false}, Caso{-static_cast<int>(kValidade.count()) + 2, false},
                            Caso{-2 * static_cast<int>(kValidade.count()), true}}) {
        venceEm(X, caso.venceEm);
        EXPECT_EQ(c.renova({}, {X}).count(X) > 0, caso.tomada) << "lease ending in " << caso.venceEm << " s";
    }
    EXPECT_EQ(dono(X), "C");
    // A company nobody ever served is nobody's orphan: it waits for its own process.
    EXPECT_EQ(c.renova({}, {Z}), Conjunto{X});
    EXPECT_EQ(dono(Z), "");
}

TEST_F(DbArrendamentoEmpresas, GivenBackLeasesAreFreeForTheirOwnProcessAtOnce) {
    auto a = processo("A"), b = processo("B"), c = processo("C");
    ASSERT_EQ(a.renova({X, Y}, {}), (Conjunto{X, Y}));
    a.libera(Y);
    EXPECT_EQ(dono(Y), "");
    EXPECT_EQ(c.renova({}, {Y}), Conjunto{}) << "just given back is not orphaned";
    EXPECT_EQ(b.renova({Y}, {}), Conjunto{Y});
    a.libera();
    EXPECT_EQ(dono(X), "");
    EXPECT_EQ(a.renova({}, {}), Conjunto{}) << "nothing held after giving everything back";
    EXPECT_EQ(b.renova({X, Y}, {}), (Conjunto{X, Y}));
}

TEST_F(DbArrendamentoEmpresas, OneRowPerCompanyAndRoleEvenWhenTwoProcessesInsertIt) {
    auto a = processo("A"), b = processo("B");
    ASSERT_EQ(a.renova({X}, {}), Conjunto{X});
    EXPECT_EQ(b.renova({X}, {}), Conjunto{});
    // Two processes that both found no row insert at the same moment: the database keeps one.
    {
        fb::Transaction tx(m_nfe->Conexao());
        EXPECT_THROW(tx.execute("INSERT INTO EMPRESA_PROCESSO (CNPJ, PAPEL, DONO) VALUES (?, 'nota', 'B')", {X}),
                     fb::FirebirdError);
    }
    // Roles are apart: the NFC-e issuer holds its own lease of the same company.
    ArrendamentoEmpresas nfce(*m_nfe, "B", "nfce", kValidade);
    EXPECT_EQ(nfce.renova({X}, {}), Conjunto{X});
}

} // namespace
