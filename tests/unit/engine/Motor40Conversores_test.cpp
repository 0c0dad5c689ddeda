// Converters of staged texts, the NCM end-date table and the access-key fields of the fiscal engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "engine/GeradorNFeInterno.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "engine/TabelaNcmFim.h"

using namespace kestrova;
using Motor = TFrmNfe_Nfce_Motor40;

// A blank or empty text reads as zero. Either a point or a comma is the decimal separator, but any
// text with both, like "1.234,56", or with a letter throws invalid_argument from both FltDec and
// Flt.
TEST(Motor40Conversores, FltReadsPointOrCommaAndRefusesTheRest) {
    struct Caso {
        const char* texto;
        const char* esperado; // nullptr: conversion error
    } casos[] = {
        {"  12.5  ", "12.5"},  {"12,5", "12.5"},   {"", "0"},
        {"   ", "0"},          {"-3,25", "-3.25"}, {"1.234,56", nullptr},
        {"1,234.56", nullptr}, {"12a", nullptr},   {"0,123456789", "0.123456789"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.texto);
        if (!c.esperado) {
            EXPECT_THROW(Motor::FltDec(c.texto), std::invalid_argument);
            EXPECT_THROW(Motor::Flt(c.texto), std::invalid_argument);
        } else {
            EXPECT_EQ(Motor::FltDec(c.texto), nfe::Decimal::parse(c.esperado));
            EXPECT_DOUBLE_EQ(Motor::Flt(c.texto), std::strtod(c.esperado, nullptr));
        }
    }
    // Quantities and money are held with four decimal places.
    EXPECT_EQ(motor::Dec4("1,23456"), nfe::Decimal::parse("1.2346"));
    // Dec4 rounds to four places, so 1,23456 becomes 1.2346. FltInteiro reads a whole digit string
    // as an integer.
    EXPECT_EQ(motor::FltInteiro("210203001"), 210203001);
}

TEST(Motor40Conversores, DatesAndDigitCodes) {
    // Only the date part of an ISO date-time is used. The month must have two digits and the date
    // must exist, so 2023-02-29 throws because 2023 is not a leap year.
    const nfe::Data d = Motor::converteData("2024-02-29T10:00:00");
    EXPECT_EQ(d, nfe::Data(2024, 2, 29));
    EXPECT_EQ(Motor::converteData("2024-05-10"), nfe::Data(2024, 5, 10));
    for (const char* ruim : {"", "2024-5-10", "10/05/2024", "2023-02-29"}) {
        SCOPED_TRACE(ruim);
        EXPECT_THROW(Motor::converteData(ruim), std::invalid_argument);
    }
    // Only the digits are kept, so "01.001-000" gives 1001000. No digits gives 0, and anything
    // above 2147483647 throws.
    EXPECT_EQ(Motor::DigitosParaInteiro("01.001-000"), 1001000);
    EXPECT_EQ(Motor::DigitosParaInteiro("sem digitos"), 0);
    EXPECT_EQ(Motor::DigitosParaInteiro(""), 0);
    EXPECT_EQ(Motor::DigitosParaInteiro("2147483647"), 2147483647);
    EXPECT_THROW(Motor::DigitosParaInteiro("2147483648"), std::invalid_argument);
}

TEST(Motor40Conversores, JoinedFreeTextsHaveNoTrailingBlank) {
    // Texts are joined with " ;" between them and nothing after the last one.
    EXPECT_EQ(motor::JuntaTextos({"A", "B"}), "A ;B");
    EXPECT_EQ(motor::JuntaTextos({"Garantia de 1 ano"}), "Garantia de 1 ano");
    EXPECT_EQ(motor::JuntaTextos({}), "");
}

TEST(Motor40Conversores, NcmEndDates) {
    TabelaNcmFim t;
    // A folder with no file keeps the built-in list.
    t.Carrega("/nonexistent-folder");
    ASSERT_TRUE(t.Codigos().count(3028911));
    EXPECT_EQ(t.Codigos().at(2109900), nfe::Data(2018, 6, 30));
    // A code is returned unchanged before its end date and as eight zeros from that date on, so
    // 03028911 still passes on 2017-03-30 but not on 2017-03-31. A dotted spelling is matched and
    // returned as written, a code not in the list always passes, and an empty code gives zeros.
    struct Caso {
        const char* ncm;
        nfe::Data hoje;
        const char* esperado;
    } casos[] = {
        {"03028911", {2017, 3, 30}, "03028911"},  {"03028911", {2017, 3, 31}, "00000000"},
        {"03028911", {2025, 1, 1}, "00000000"},   {"0302.89.11", {2017, 3, 30}, "0302.89.11"},
        {"0302.89.11", {2017, 4, 1}, "00000000"}, {"61091000", {2030, 1, 1}, "61091000"},
        {"", {2024, 1, 1}, "00000000"},           {"00000000", {2024, 1, 1}, "00000000"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.ncm);
        EXPECT_EQ(t.testa_ncm_valido(c.ncm, c.hoje), c.esperado);
    }

    // A file in the program folder replaces the whole built-in list.
    const auto pasta =
        std::filesystem::temp_directory_path() / ("kestrova-ncm-" + std::to_string(::getpid()));
    std::filesystem::create_directories(pasta);
    // The file has one code=dd/mm/yyyy line per code and blank lines are skipped. The list then
    // holds only 61091000, so 03028911 no longer expires.
    std::ofstream(pasta / "tabelaNcmFim.txt") << "61091000=01/01/2020\r\n\r\nfim=fim\r\n";
    t.Carrega(pasta);
    EXPECT_EQ(t.Codigos().size(), 1u);
    EXPECT_EQ(t.testa_ncm_valido("61091000", {2020, 1, 1}), "00000000");
    EXPECT_EQ(t.testa_ncm_valido("03028911", {2025, 1, 1}), "03028911");
    // A code with a non-digit, or a date in ISO form, makes Carrega throw.
    std::ofstream(pasta / "tabelaNcmFim.txt") << "6109X000=01/01/2020\n";
    EXPECT_THROW(t.Carrega(pasta), std::invalid_argument);
    std::ofstream(pasta / "tabelaNcmFim.txt") << "61091000=2020-01-01\n";
    EXPECT_THROW(t.Carrega(pasta), std::invalid_argument);
    std::filesystem::remove_all(pasta);
}

TEST(Motor40Conversores, AccessKeyFields) {
    // Fields are cut by position from the 44-digit key: state, year, month, CNPJ, model, series
    // and number. Field names ignore case, and "dv" gives an empty string.
    const std::string chave = "35240512345678000195550010000010011123456789";
    struct Caso {
        const char* campo;
        const char* esperado;
    } casos[] = {{"uf", "35"},     {"ANO", "24"},    {"mes", "05"},           {"cnpj", "12345678000195"},
                 {"Modelo", "55"}, {"serie", "001"}, {"numero", "000001001"}, {"dv", ""}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.campo);
        EXPECT_EQ(Motor::load_dados_chave(chave, c.campo), c.esperado);
    }
}
