// The password of the day in front of the test panel: the day's code opens it, anything else does not,
// and an installation without a configured code opens it to nobody (an empty answer included).
#include <gtest/gtest.h>

#include <fstream>

#include "TempDir.h"
#include "platform/Installation.h"
#include "shell/AberturaPainel.h"
#include "util/frmfunczvk.h"

using namespace kestrova;

TEST(AberturaPainel, SenhaDoDia) {
    test::TempDir pasta;
    auto instalacao = [&](const std::string& ini) {
        std::ofstream(pasta.path() / "kestrova.ini") << ini;
        return platform::Installation::open(pasta.path());
    };
    const auto comChave = instalacao("[Manutencao]\nChaveSenhaDia=chave-do-painel\n");
    const DataHora dia{2026, 12, 16, 9, 30, 0};
    const std::string hoje = SenhaDoDia(dia, comChave);
    ASSERT_EQ(hoje.size(), 10u);
    struct Caso {
        const platform::Installation* inst;
        std::string resposta;
        bool abre;
    };
    const auto semChave = instalacao("");
    const Caso casos[] = {
        {&comChave, hoje, true},          {&comChave, hoje + " ", false}, {&comChave, " " + hoje, false},
        {&comChave, "", false},           {&comChave, "0000000000", hoje == "0000000000"},
        {&semChave, "", false},           {&semChave, hoje, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE("\"" + c.resposta + "\"");
        EXPECT_EQ(SenhaDoDiaConfere(*c.inst, c.resposta, dia), c.abre);
    }
    // Another day's code does not open it.
    EXPECT_FALSE(SenhaDoDiaConfere(comChave, hoje, DataHora{2026, 12, 17, 9, 30, 0}) &&
                 SenhaDoDia(DataHora{2026, 12, 17}, comChave) != hoje);
    EXPECT_EQ(PerguntaSenhaDoDia(dia), "Informe a senha do dia: 16/12/26");
}
