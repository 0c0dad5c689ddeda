/*
 * Table-driven tests of the text, number, date and list helpers, with no files and no shared
 * state. Each TEST walks an array of cases, and SCOPED_TRACE names the row that failed. The
 * expected values pin down edge behaviour such as ties in rounding, case folding of accented
 * letters, cutting at a missing delimiter and unknown date patterns, which callers depend on.
 */
#include "util/frmfunczvk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace kestrova;

// A number wider than the width keeps its rightmost digits (12345 at 3 gives "345", 2024 at 2
// gives "24"); a width of zero or less gives "".
TEST(frmfunczvk, ZeroEsquerdaPadsOrKeepsTheLastDigits) {
    struct Case {
        long long numero;
        int largura;
        const char* esperado;
    } cases[] = {
        {7, 3, "007"}, {12345, 3, "345"}, {123, 3, "123"}, {5, 0, ""},
        {5, -1, ""},   {0, 2, "00"},      {2024, 2, "24"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.numero) + "/" + std::to_string(c.largura));
        EXPECT_EQ(ZeroEsquerda(c.numero, c.largura), c.esperado);
    }
}

// The -1 row rounds 3.5 to 4.0, as zero places would; the last row guards against floor(x + 0.5),
// which turns 0.49999999999999994 into 1.0.
TEST(frmfunczvk, ArredondaScalesStepByStepAndRoundsTiesToEven) {
    struct Case {
        int casas;
        double valor;
        double esperado;
    } cases[] = {
        {0, 0.5, 0.0},
        {0, 1.5, 2.0},
        {0, 2.5, 2.0},
        {0, -2.5, -2.0},
        {1, 0.25, 0.2},
        {1, 0.35, 0.4},
        {2, 0.125, 0.12},
        {2, 0.375, 0.38},
        // 2.675 is stored as 2.67499..., but 2.675 * 10 * 10 is exactly the tie 267.5, so it goes to even
        // 268; a single multiplication by 100 would give 267.49999... and 2.67.
        {2, 2.675, 2.68},
        {-1, 3.5, 4.0},
        {0, 0.49999999999999994, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.casas) + " " + std::to_string(c.valor));
        EXPECT_DOUBLE_EQ(Arredonda(c.casas, c.valor), c.esperado);
    }
}

// Truncates toward zero; 2147483647.9 still fits after truncation, while anything past the int
// range, or NaN, raises out_of_range.
TEST(frmfunczvk, ParteInteiraTruncatesAndRefusesWhatAnIntCannotHold) {
    EXPECT_EQ(ParteInteira(2.99), 2);
    EXPECT_EQ(ParteInteira(-2.99), -2);
    EXPECT_EQ(ParteInteira(2147483647.9), 2147483647);
    EXPECT_EQ(ParteInteira(-2147483648.9), -2147483647 - 1);
    EXPECT_THROW(ParteInteira(2147483648.0), std::out_of_range);
    EXPECT_THROW(ParteInteira(-2147483649.0), std::out_of_range);
    EXPECT_THROW(ParteInteira(std::nan("")), std::out_of_range);
}

// TrocaTexto matches without case, accented letters included, and does not overlap: in "aaa" the
// first "aa" becomes "a" and the leftover 'a' stays, giving "aa". TrocaCaractere acts only when
// the search is exactly one character, even a two-byte one, and also ignores case.
TEST(frmfunczvk, TextReplacementIgnoresCaseAndKeepsTheRest) {
    struct Case {
        const char* texto;
        const char* busca;
        const char* troca;
        const char* esperado;
    } cases[] = {
        {"Nota NOTA nota", "nota", "X", "X X X"},
        {"aaaa", "aa", "b", "bb"}, // no overlaps, left to right
        {"aaa", "aa", "a", "aa"},
        {"AÇÃO ação", "ação", "ok", "ok ok"},
        {"abc", "", "x", "abc"}, // empty search: unchanged
        {"1,50", ",", ".", "1.50"},
        {"", "x", "y", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.texto);
        EXPECT_EQ(TrocaTexto(c.texto, c.busca, c.troca), c.esperado);
    }
    EXPECT_EQ(TrocaCaractere("1,5,0", ",", "."), "1.5.0");
    EXPECT_EQ(TrocaCaractere("a,,b", ",,", "."), "a,,b"); // more than one character never matches
    EXPECT_EQ(TrocaCaractere("a,b", "", "."), "a,b");
    EXPECT_EQ(TrocaCaractere("Maçã", "ç", "c"), "Macã"); // one character of two bytes
    EXPECT_EQ(TrocaCaractere("aAb", "a", "-"), "--b");
}

// The cut is at the first delimiter: with none, TextoAntes gives the whole text and TextoDepois
// "". PegaParte maps "inicio" to the part before and "RESTO" to the part after, and any other part
// name to "".
TEST(frmfunczvk, CuttingAtADelimiter) {
    struct Case {
        const char* texto;
        const char* antes;
        const char* depois;
    } cases[] = {
        {"OK^100^Autorizado", "OK", "100^Autorizado"},
        {"sem delimitador", "sem delimitador", ""},
        {"^inicio", "", "inicio"},
        {"fim^", "fim", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.texto);
        EXPECT_EQ(TextoAntes(c.texto, '^'), c.antes);
        EXPECT_EQ(TextoDepois(c.texto, '^'), c.depois);
        EXPECT_EQ(PegaParte(c.texto, '^', "inicio"), c.antes);
        EXPECT_EQ(PegaParte(c.texto, '^', "RESTO"), c.depois);
        EXPECT_EQ(PegaParte(c.texto, '^', "meio"), "");
    }
}

// Case folding changes only some letters: ÿ and ß stay as they are, and × and ÷ are untouched.
// MesmoTexto ignores case but not accents, so "Marco" differs from "MARÇO", and InverteTexto
// reverses characters, not bytes.
TEST(frmfunczvk, SmallTextHelpers) {
    EXPECT_EQ(SomenteDigitos("12.345.678/0001-95 ç"), "12345678000195");
    EXPECT_TRUE(ContemTexto("NOTA", "arquivo_nota_55.txt"));
    EXPECT_TRUE(ContemTexto("março", "MARÇO de 2024"));
    EXPECT_FALSE(ContemTexto("danfe", "arquivo_nota_55.txt"));
    EXPECT_FALSE(ContemTexto("", "qualquer")); // an empty word never selects a file
    EXPECT_EQ(InverteTexto("abc"), "cba");
    EXPECT_EQ(InverteTexto("Ação"), "oãçA");
    EXPECT_EQ(InverteTexto(""), "");
    EXPECT_EQ(SimNao(true), "SIM");
    EXPECT_EQ(SimNao(false), "NAO");
    EXPECT_EQ(Maiusculas("março ÿ ß é×÷"), "MARÇO ÿ ß É×÷");
    EXPECT_EQ(Minusculas("MARÇO Ä ×"), "março ä ×");
    EXPECT_TRUE(MesmoTexto("Março", "MARÇO"));
    EXPECT_FALSE(MesmoTexto("Marco", "MARÇO"));
}

// Only "SIM" or "T" in full, in any case, with no trimming; "S" and "TRUE" are false.
TEST(frmfunczvk, EhSimAcceptsSimAndTInAnyCase) {
    struct Case {
        const char* texto;
        bool esperado;
    } cases[] = {{"SIM", true}, {"sim", true},  {"T", true}, {"t", true},     {"S", false},
                 {"s", false},  {"NAO", false}, {"", false}, {" SIM", false}, {"TRUE", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.texto);
        EXPECT_EQ(EhSim(c.texto), c.esperado);
    }
}

// Matching ignores case; an "ALL" entry matches any value, and PosicaoNaLista returns the first
// match, so "ALL" at 1 wins over "Nota" at 2 but loses to "Danfe" at 0.
TEST(frmfunczvk, ExisteNaListaWithAllAndFirstMatch) {
    const std::vector<std::string> papeis = {"Nota", "Danfe", "nota", "Email"};
    EXPECT_TRUE(ExisteNaLista(papeis, "NOTA"));
    EXPECT_EQ(PosicaoNaLista(papeis, "NOTA"), 0);
    EXPECT_EQ(PosicaoNaLista(papeis, "email"), 3);
    EXPECT_FALSE(ExisteNaLista(papeis, "Nfce"));
    EXPECT_EQ(PosicaoNaLista(papeis, "Nfce"), -1);
    const std::vector<std::string> todos = {"Danfe", "ALL", "Nota"};
    EXPECT_TRUE(ExisteNaLista(todos, "qualquer"));
    EXPECT_EQ(PosicaoNaLista(todos, "Nota"), 1); // "ALL" comes first
    EXPECT_EQ(PosicaoNaLista(todos, "danfe"), 0);
    EXPECT_FALSE(ExisteNaLista({}, "x"));
}

// BarraFinal adds "/" to a path starting with "/" and "\" otherwise. Extensao takes the last four
// characters in upper case without looking for a dot: "nota.xml" gives ".XML", "notação" gives
// "AÇÃO", and "ab", shorter than four, gives "AB".
TEST(frmfunczvk, BarraFinalAndExtensao) {
    struct Case {
        const char* caminho;
        const char* esperado;
    } barras[] = {
        {"C:\\DriveZVK", "C:\\DriveZVK\\"},
        {"C:\\DriveZVK\\", "C:\\DriveZVK\\"},
        {"", "\\"},
        {"pasta", "pasta\\"},
        {"/srv/troca", "/srv/troca/"},
        {"/srv/troca/", "/srv/troca/"},
    };
    for (const auto& c : barras) {
        SCOPED_TRACE(c.caminho);
        EXPECT_EQ(BarraFinal(c.caminho), c.esperado);
    }
    EXPECT_EQ(Extensao("nota.xml"), ".XML");
    EXPECT_EQ(Extensao("C:\\x\\GERENCIA.zvk"), ".ZVK");
    EXPECT_EQ(Extensao("ab"), "AB");
    EXPECT_EQ(Extensao("notação"), "AÇÃO");
}

// Only these whole patterns are known, in any case; an unknown one, an empty one or a trailing
// space gives "". AA is the last two digits of the year, so 2005 gives "05".
TEST(frmfunczvk, FormataDataHoraEveryPatternInAnyCase) {
    const DataHora d{2024, 3, 5, 7, 8, 9};
    struct Case {
        const char* padrao;
        const char* esperado;
    } cases[] = {
        {"HHMMSS", "070809"},
        {"HH:MM:SS", "07:08:09"},
        {"HH:MM", "07:08"},
        {"HHMM", "0708"},
        {"MM:SS", "08:09"},
        {"AAAAMMDD", "20240305"},
        {"DDMMAAAA", "05032024"},
        {"DDMM", "0503"},
        {"AAMM", "2403"},
        {"AAAAMM", "202403"},
        {"AAAA", "2024"},
        {"MMDD", "0305"},
        {"DDMMAA", "050324"},
        {"MMAAAA", "032024"},
        {"DD/MM/AAAA", "05/03/2024"},
        {"DD-MM-AAAA", "05-03-2024"},
        {"DD/MM/AA", "05/03/24"},
        {"MM/DD/AAAA", "03/05/2024"},
        {"AAAA-MM-DD", "2024-03-05"},
        {"AAAA-DD-MM", "2024-05-03"},
        {"aaaammdd", "20240305"},
        {"dd/mm/aa", "05/03/24"},
        {"hh:mm:ss", "07:08:09"},
        {"YYYYMMDD", ""},
        {"", ""},
        {"DD/MM/AAAA ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.padrao);
        EXPECT_EQ(FormataDataHora(c.padrao, d), c.esperado);
    }
    EXPECT_EQ(FormataDataHora("AAMM", DataHora{2005, 12, 31, 23, 59, 59}), "0512");
}

TEST(frmfunczvk, DatePartsNamesAndSeconds) {
    const DataHora d{2024, 3, 5, 10, 20, 30};
    EXPECT_EQ(ParteData("MES", d), 3);
    EXPECT_EQ(ParteData("ano", d), 2024);
    EXPECT_EQ(ParteData("Dia", d), 5);
    // Any name other than month or year returns the day.
    EXPECT_EQ(ParteData("qualquer", d), 5);
    EXPECT_EQ(NomeMes(3), "Março");
    EXPECT_EQ(NomeMes(1), "Janeiro");
    EXPECT_EQ(NomeMes(12), "Dezembro");
    EXPECT_EQ(NomeMes(0), "");
    EXPECT_EQ(NomeMes(13), "");
    EXPECT_EQ(DiaDaSemana(d), "Ter");                    // 5 March 2024 was a Tuesday
    EXPECT_EQ(DiaDaSemana(DataHora{2023, 1, 1}), "Dom"); // Sunday first
    EXPECT_EQ(DiaDaSemana(DataHora{2024, 2, 30}), "");   // no such day
    // 10:20:30 gives 10*3600 + 20*60 + 30 = 37230.
    EXPECT_EQ(SegundosDoDia(d), 10 * 3600 + 20 * 60 + 30);
    EXPECT_EQ(SegundosDoDia(DataHora{2024, 3, 5, 0, 0, 0}), 0);
    EXPECT_EQ(SegundosDoDia(DataHora{2024, 3, 5, 23, 59, 59}), 86399);
}

TEST(frmfunczvk, DataHoraFromAnInstantIsLocalTime) {
    // The epoch is converted through the local time zone and compared field by field with
    // localtime_r, so the test holds in any zone.
    auto d = DataHora::de(std::chrono::system_clock::from_time_t(0));
    std::time_t t = 0;
    std::tm tm{};
    localtime_r(&t, &tm);
    EXPECT_EQ(d.ano, tm.tm_year + 1900);
    EXPECT_EQ(d.mes, tm.tm_mon + 1);
    EXPECT_EQ(d.dia, tm.tm_mday);
    EXPECT_EQ(d.hora, tm.tm_hour);
}

TEST(frmfunczvk, NomeComputadorIsShortAndHasNoDomain) {
    auto nome = NomeComputador();
    EXPECT_FALSE(nome.empty());
    EXPECT_LE(nome.size(), 15u);
    EXPECT_EQ(nome.find('.'), std::string::npos);
    LiberaMemoria(); // must simply not fail
}
