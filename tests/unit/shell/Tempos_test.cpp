/*
 * Tests Tempos, the set of pauses and intervals. A default-built Tempos holds the defaults, ler
 * reads overrides from an ini "[tempos]" section and collects warnings, and zerados gives a set
 * with zero pauses.
 */
#include "platform/Tempos.h"

#include <gtest/gtest.h>

using namespace kestrova::platform;
using std::chrono::milliseconds;

TEST(Tempos, DefaultsSettingsAndBadValues) {
    Tempos padrao;
    EXPECT_EQ(padrao.PausaAposCopia, milliseconds(250));
    EXPECT_EQ(padrao.PausaAntesConfiguracao, milliseconds(500));
    EXPECT_EQ(padrao.PausaAntesEmail, milliseconds(2000));
    EXPECT_EQ(padrao.PrimeiroTick, milliseconds(1000));
    EXPECT_EQ(padrao.IntervaloTick, milliseconds(250));
    EXPECT_EQ(padrao.IntervaloMemoria, milliseconds(30000));
    EXPECT_EQ(padrao.PassadaCompleta, milliseconds(5000));

    // Keys match in any case and allow blanks around "=". Zero is accepted, so PausaAposCopia
    // becomes 0 ms.
    auto ini = kestrova::ini::IniFile::parse("[tempos]\nPausaAposCopia=0\nintervalotick = 10\n"
                                             "PausaAntesEmail=-5\nIntervaloMemoria=abc\n");
    std::vector<std::string> avisos;
    // A negative or non-numeric value keeps its default and adds one warning, so the two bad lines
    // give two warnings.
    auto t = Tempos::ler(ini, &avisos);
    EXPECT_EQ(t.PausaAposCopia, milliseconds(0));
    EXPECT_EQ(t.IntervaloTick, milliseconds(10));
    EXPECT_EQ(t.PausaAntesEmail, milliseconds(2000));
    EXPECT_EQ(t.IntervaloMemoria, milliseconds(30000));
    EXPECT_EQ(avisos.size(), 2u);
    EXPECT_EQ(Tempos::zerados().PausaRestartAntesInicio, milliseconds(0));
}
