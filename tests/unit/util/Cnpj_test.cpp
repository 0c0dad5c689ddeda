#include "util/Cnpj.h"

#include <gtest/gtest.h>

#include "util/frmfunczvk.h"

using namespace kestrova;

TEST(Cnpj, ChaveKeepsDigitsAndLettersOnly) {
    struct Case {
        const char* cnpj;
        const char* chave;
    } cases[] = {
        {"11.222.333/0001-81", "11222333000181"},
        {"12.ABC.345/01DE-35", "12ABC34501DE35"},
        {"12.abc.345/01de-35", "12ABC34501DE35"},
        {" 12 ABC 345 01DE 35 ", "12ABC34501DE35"},
        {"Ç12-3", "123"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cnpj);
        EXPECT_EQ(ChaveCnpj(c.cnpj), c.chave);
    }
    for (const char* numerico : {"11.222.333/0001-81", "00.000.000/0001-91", "33000167000101", "1-2.3/4"}) {
        SCOPED_TRACE(numerico);
        EXPECT_EQ(ChaveCnpj(numerico), SomenteDigitos(numerico));
    }
}

TEST(Cnpj, CheckDigitsNumericAndAlphanumeric) {
    struct Case {
        const char* cnpj;
        bool valido;
    } cases[] = {
        {"11.222.333/0001-81", true}, {"11222333000181", true},
        {"00.000.000/0001-91", true}, {"33.000.167/0001-01", true},
        {"12.ABC.345/01DE-35", true}, // the published example of the alphanumeric format
        {"12ABC34501DE35", true},     {"12abc34501de35", true},
        {"AB12CD34000184", true},     {"11222333000182", false},
        {"11222333000191", false},    {"12ABC34501DE36", false},
        {"12ABC34501DE53", false},    {"12ABC34501DEA5", false}, // check digits are numeric
        {"1122233300018", false},     {"112223330001811", false},
        {"00000000000000", false},    {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cnpj);
        EXPECT_EQ(CnpjValido(c.cnpj), c.valido);
    }
}

// Of the hundred pairs of check digits a base can take, exactly one makes a valid CNPJ: the one worked
// out from the rule (value ASCII - 48, module 11), not from the base's digits alone.
TEST(Cnpj, OnlyTheRightCheckDigitsAreAccepted) {
    struct Case {
        const char* base;
        const char* dv;
    } cases[] = {
        {"12ABC34501DE", "35"}, // published with the format
        {"0X0J92JY0001", "96"}, {"AB12CD340001", "84"},
        {"112223330001", "81"}, // numeric: the same rule as always
        {"114447770001", "61"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        int aceitos = 0;
        for (int dv = 0; dv < 100; ++dv) {
            const std::string par = {static_cast<char>('0' + dv / 10), static_cast<char>('0' + dv % 10)};
            const bool valido = CnpjValido(std::string(c.base) + par);
            EXPECT_EQ(valido, par == c.dv) << par;
            aceitos += valido;
        }
        EXPECT_EQ(aceitos, 1);
    }
}
