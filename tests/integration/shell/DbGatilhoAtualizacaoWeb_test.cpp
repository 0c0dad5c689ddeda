// When the supervisor looks for updates: at most once every 900 seconds (the time since midnight counts
// before the first check), only while the installation allows it, for the first company of the grid.
#include <gtest/gtest.h>

#include <ctime>

#include "HoraLocal.h"
#include "data/InstalacaoTeste.h"
#include "data/TdtmGerencia.h"
#include "data/TdtmNFE_grd.h"
#include "shell/GatilhoAtualizacaoWeb.h"
#include "shell/TfrmPrincipal.h"

namespace kestrova {
namespace {

TEST(DbGatilhoAtualizacaoWeb, RunsOncePer900SecondsOnlyWithThePermissionForTheFirstCompany) {
    std::string why;
    auto t = test::fbTarget(why);
    if (!t) GTEST_SKIP() << why;
    test::InstalacaoTeste inst(*t);
    TdtmGerencia gerencia(inst.log(), inst.inst());
    TdtmNFE_grd nfe(inst.log(), inst.inst(), gerencia);
    ASSERT_TRUE(nfe.dtmConectBanco(true));

    auto agora = teste::horaLocal(2025, 1, 5, 0, 10);
    std::vector<std::string> verificados;
    GatilhoAtualizacaoWeb gatilho(
        nfe, [&] { return agora; }, [&](const std::string& cnpj) { verificados.push_back(cnpj); });
    const std::vector<EmpresaGrade> grade{{"ALFA", "", "11.222.333/0001-81", {}},
                                          {"BETA", "", "12345678000195", {}}};

    // A new database allows updates (its schema upgrade writes the permission); this one is told not to.
    nfe.Grava_Valor_Referencia_Sessao("000000", "ATUALIZA_WEB", "PODE_ATUALIZAR_WEB", "NAO", "CAMPO_VALOR");
    ASSERT_TRUE(nfe.dtmNFECommit());
    // Ten minutes after midnight, before any check: not yet due.
    EXPECT_FALSE(gatilho(grade));
    // Due, but the installation does not allow updates: nothing runs, and the next check waits again.
    agora = teste::horaLocal(2025, 1, 5, 0, 16);
    EXPECT_FALSE(gatilho(grade));
    EXPECT_TRUE(verificados.empty());

    nfe.Grava_Valor_Referencia_Sessao("000000", "ATUALIZA_WEB", "PODE_ATUALIZAR_WEB", "SIM", "CAMPO_VALOR");
    ASSERT_TRUE(nfe.dtmNFECommit());
    const struct {
        std::chrono::system_clock::time_point quando;
        bool roda;
    } passos[] = {
        {teste::horaLocal(2025, 1, 5, 0, 30), false}, // 14 minutes after the last check
        {teste::horaLocal(2025, 1, 5, 0, 32), true},  {teste::horaLocal(2025, 1, 5, 0, 40), false},
        {teste::horaLocal(2025, 1, 5, 23, 50), true}, {teste::horaLocal(2025, 1, 5, 23, 55), false},
        {teste::horaLocal(2025, 1, 6, 0, 6), true}, // 16 minutes later, across midnight
    };
    for (const auto& p : passos) {
        agora = p.quando;
        EXPECT_EQ(gatilho(grade), p.roda);
    }
    EXPECT_EQ(verificados, (std::vector<std::string>{"11222333000181", "11222333000181", "11222333000181"}));
}

} // namespace
} // namespace kestrova
