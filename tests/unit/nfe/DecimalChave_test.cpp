// Fixed-point values as written to the XML, and the access key's check digit.
#include <gtest/gtest.h>

#include "nfe/ChaveAcesso.h"
#include "nfe/DataHora.h"
#include "nfe/Decimal.h"

using namespace kestrova::nfe;

TEST(Decimal, ParseRoundAndFormatPerLayoutType) {
    struct Caso {
        const char* entrada;
        int minimo, maximo;
        const char* esperado;
    } casos[] = {
        {"1,23456", 4, 4, "1.2346"},           // qCom: four places, half away from zero
        {"0,123456789", 2, 10, "0.123456789"}, // vUnCom keeps every digit up to ten
        {"10", 2, 10, "10.00"},
        {"33.333", 2, 2, "33.33"},
        {"0.005", 2, 2, "0.01"},
        {"-0.005", 2, 2, "-0.01"},
        {"18", 2, 4, "18.00"}, // rates: 2 to 4 places
        {"1.6500", 2, 4, "1.65"},
        {"99999999999.99", 2, 2, "99999999999.99"},
        {"0.1234567890123", 2, 10, "0.123456789"},
        {"7", 0, 4, "7"},
        {"0", 2, 2, "0.00"},
        {"+3.5", 3, 3, "3.500"},
    };
    // Each input is parsed, then formatted with the given minimum and maximum places. Trailing
    // zeros are dropped only down to the minimum: 1.6500 with 2..4 gives 1.65, while 10 with 2..10
    // gives 10.00. 0.1234567890123 rounds at ten places to 0.1234567890, and the trailing zero
    // then goes. With minimum 0, 7 is written without a point.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.entrada);
        EXPECT_EQ(Decimal::parse(c.entrada).format(c.minimo, c.maximo), c.esperado);
    }
    // tryParse rejects each of these without throwing: empty text, a repeated separator, letters,
    // exponent form, inner spaces, a lone sign, and a twenty-digit integer.
    for (const char* ruim : {"", "1.2.3", "1,2,3", "abc", "1e5", "1 000", "-", "12345678901234567890"}) {
        SCOPED_TRACE(ruim);
        EXPECT_FALSE(Decimal::tryParse(ruim).has_value());
    }
}

TEST(Decimal, SumsStayExact) {
    // The classic binary-float trap: 0.1 + 0.2 and the three instalments of 100.
    EXPECT_EQ((Decimal::parse("0.1") + Decimal::parse("0.2")).format(2, 2), "0.30");
    // 33.333 + 33.333 + 33.334 gives exactly 100.000. It compares equal to the integer 100, so
    // equality does not depend on the number of places kept.
    const Decimal soma = Decimal::parse("33,333") + Decimal::parse("33,333") + Decimal::parse("33,334");
    EXPECT_EQ(soma, Decimal::inteiro(100));
    // 2.5 × 3.333 = 8.3325. The product keeps all four decimals instead of rounding.
    EXPECT_EQ((Decimal::parse("2.5") * Decimal::parse("3.333")).toString(), "8.3325");
    EXPECT_LT(Decimal::parse("1.99"), Decimal::parse("2"));
    // integerPart truncates toward zero: -7.9 gives -7, not -8.
    EXPECT_EQ(Decimal::parse("-7.9").integerPart(), -7);
}

TEST(ChaveAcesso, CheckDigitTable) {
    // Digits worked out apart from this code (module 11, weights 2..9 from the right, value = ASCII - 48).
    struct Caso {
        const char* chave43;
        int dv;
    } casos[] = {
        {"3517060000000000000055001000000001100000001", 0},
        {"4123100123456700019155001000001231112345678", 0},
        {"3524051234567800019555001000000001100000012", 9},
        {"2924051234567800019555001000001234100001234", 7},
        {"5325080000000000010065001000000099912345670", 6},
        {"35260712ABC34501DE3555001000000001112345678", 4}, // alphanumeric CNPJ
        {"352607ZZZZZZZZZZZZ0055001000000001112345678", 3},
        {"3526050X0J92JY00019657001000000604144867901", 1}, // published with its DV (model 57)
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.chave43);
        const std::string k = c.chave43;
        // Each 43-character prefix must yield its listed digit. Appending that digit must
        // validate, and any other digit must fail.
        EXPECT_EQ(ChaveAcesso::calcularDV(k), c.dv);
        EXPECT_TRUE(ChaveAcesso::valida(k + std::to_string(c.dv)));
        // (dv + 1) % 10 always differs from dv; for 9 it wraps to 0.
        EXPECT_FALSE(ChaveAcesso::valida(k + std::to_string((c.dv + 1) % 10)));
    }
    // Only exactly 43 characters are accepted: 41 characters throw, and so does a lower-case
    // letter in a numeric position.
    EXPECT_THROW(ChaveAcesso::calcularDV("35170600000000000000550010000000011000000"), std::invalid_argument);
    EXPECT_THROW(ChaveAcesso::calcularDV("351706000000000000005500100000000110000000a"),
                 std::invalid_argument);
}

TEST(ChaveAcesso, KnownKeysAndComposition) {
    struct Caso {
        int cUF, ano, mes;
        const char* cnpj;
        int mod, serie, nNF, tpEmis, cNF;
        const char* chave;
    } casos[] = {
        {35, 2017, 6, "00.000.000/0000-00", 55, 1, 1, 1, 1, "35170600000000000000550010000000011000000010"},
        {41, 2023, 10, "01.234.567/0001-91", 55, 1, 1231, 1, 12345678,
         "41231001234567000191550010000012311123456780"},
        {43, 2024, 5, "12345678000195", 65, 999, 999999999, 9, 99999999,
         "43240512345678000195659999999999999999999994"},
        {35, 2026, 7, "12.ABC.345/01DE-35", 55, 1, 1, 1, 12345678,
         "35260712ABC34501DE3555001000000001112345678"
         "4"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.chave);
        // Arguments go in key order. Case one assembles 35 | 1706 | the 14 CNPJ digits | 55 | 001
        // | 000000001 | 1 | 00000001, with check digit 0. The year keeps two digits, and series,
        // number and cNF are zero-padded to 3, 9 and 8.
        std::string k =
            ChaveAcesso::montar(c.cUF, c.ano, c.mes, c.cnpj, c.mod, c.serie, c.nNF, c.tpEmis, c.cNF);
        EXPECT_EQ(k, c.chave);
        EXPECT_TRUE(ChaveAcesso::valida(k));
        // The last character must be the digit that calcularDV computes for the first 43.
        EXPECT_EQ(k.back() - '0', ChaveAcesso::calcularDV(k.substr(0, 43)));
    }
    // A numeric CNPJ reduces exactly as the digits-only rule; letters survive (never dropped).
    EXPECT_EQ(ChaveAcesso::somenteChave("12.345.678/0001-95"), "12345678000195");
    EXPECT_EQ(ChaveAcesso::somenteChave("12.ABC.345/01DE-35"), "12ABC34501DE35");
    // Typed in lower case it is still the same CNPJ, and the same key.
    EXPECT_EQ(ChaveAcesso::somenteChave("12.abc.345/01de-35"), "12ABC34501DE35");
    EXPECT_EQ(ChaveAcesso::montar(35, 2026, 7, "12.abc.345/01de-35", 55, 1, 1, 1, 12345678),
              "35260712ABC34501DE35550010000000011123456784");
    // A one-digit CNPJ and a four-digit series cannot fit the key, so montar throws instead of
    // truncating.
    EXPECT_THROW(ChaveAcesso::montar(35, 2024, 1, "1", 55, 1000, 1, 1, 1), std::invalid_argument);
    EXPECT_FALSE(ChaveAcesso::valida("3517060000000000000055001000000001100000001"));  // 43
    EXPECT_FALSE(ChaveAcesso::valida("351706000000000000005500100000000110000000A0")); // letter out of place
    // gerarCNF must never hand back the value it is given; fifty draws give repeated chances to
    // catch a collision.
    for (int i = 0; i < 50; ++i)
        EXPECT_NE(ChaveAcesso::gerarCNF(7), 7);
}

TEST(DataHora, OffsetWrittenAndRead) {
    const DataHora d = DataHora::parse("2024-05-10T14:03:09-03:00");
    EXPECT_EQ(d.texto(), "2024-05-10T14:03:09-03:00");
    EXPECT_EQ(d.offsetMinutos(), -180);
    // instante() keeps the absolute moment. 14:03 at -03:00 is 17:03 at +00:00 and 15:03 at
    // -02:00.
    EXPECT_EQ(DataHora::deInstante(d.instante(), 0).texto(), "2024-05-10T17:03:09+00:00");
    EXPECT_EQ(DataHora::deInstante(d.instante(), -120).texto(), "2024-05-10T15:03:09-02:00");
    // February 29 is accepted in a leap year.
    EXPECT_EQ(Data::parse("2024-02-29").texto(), "2024-02-29");
    // Rejected, in order: Feb 29 of a common year, month 13, a date without time, a time without
    // offset, hour 25, and an offset without its colon.
    for (const char* ruim : {"2023-02-29", "2024-13-01", "2024-05-10", "2024-05-10T14:03:09",
                             "2024-05-10T25:00:00-03:00", "2024-05-10T14:03:09-0300"}) {
        SCOPED_TRACE(ruim);
        EXPECT_THROW(DataHora::parse(ruim), std::invalid_argument);
    }
}
