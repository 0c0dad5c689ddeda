/*
 * Table-driven checks of how a file name is dispatched. ParteTipo takes the kind part of the name,
 * and ClassificaTipo maps it to a row whose ordem is compared. SerieNumeroDoTipo derives the
 * series and number from the digits of a kind part, or gives no value.
 */
#include "shell/Despacho.h"

#include <gtest/gtest.h>

using namespace kestrova;

// Matching ignores case, as "nota" and "CANCELAMENTO" show. "NotaImpCarta" also holds the text of
// row 11 but lands on row 1, so rows are tried in order and the first that accepts the part
// decides. The part "x" lands on row 10.
TEST(Despacho, KindPartDecidesTheRowByFirstMatch) {
    struct Caso {
        const char* arquivo;
        int ordem;
    } casos[] = {
        {"Nota001000000123#12345678000195.txt", 1},
        {"nota001000000123#12345678000195.txt", 1},
        {"NotaImpCarta001000000123#12345678000195.txt", 1}, // first match of the order wins
        {"Danfe001000000123#12345678000195.txt", 2},
        {"Consulta001000000123#12345678000195.txt", 3},
        {"CANCELAMENTO001000000123#12345678000195.txt", 4},
        {"Email001000000123#12345678000195.txt", 5},
        {"Inutiliza#12345678000195.txt", 6},
        {"Evento#12345678000195.txt", 7},
        {"Status#12345678000195.txt", 8},
        {"Restart#12345678000195.txt", 9},
        {"Boleto001000000123#12345678000195.txt", 10},
        {"ImpCarta001000123#12345678000195.txt", 11},
        {"Carta001000123#12345678000195.txt", 12},
        {"x#Nota#12345678000195.txt", 10}, // only the part before the first "#" counts
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.arquivo);
        // Only the ordem of the chosen row is compared.
        EXPECT_EQ(ClassificaTipo(ParteTipo(c.arquivo)).ordem, c.ordem);
    }
}

// Non-digits are skipped, and the first three digits are the series. For "Nota-001-000000123" the
// digits are 001000000123, giving series 1 and number 123. For "Nota9991234567890123" the number
// takes only the nine digits 123456789 after 999, and the rest is dropped. Four digits are the
// minimum, so "Nota0011" gives 1/1. Inutiliza and Restart parts yield zeros whatever their digits,
// while Evento yields nothing.
TEST(Despacho, SeriesAndNumberFromTheDigitsOfTheKindPart) {
    struct Caso {
        const char* tipo;
        bool derivavel;
        int serie;
        long long numero;
    } casos[] = {
        {"Nota001000000123", true, 1, 123},
        {"Nota-001-000000123", true, 1, 123},
        {"Nota9991234567890123", true, 999, 123456789}, // at most nine digits of number
        {"Nota0011", true, 1, 1},
        {"Nota001", false, 0, 0}, // fewer than four digits
        {"Nota", false, 0, 0},
        {"Inutiliza001000000123", true, 0, 0},
        {"Restart77", true, 0, 0},
        {"Evento", false, 0, 0},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tipo);
        auto r = SerieNumeroDoTipo(c.tipo);
        // ASSERT stops this case before r is dereferenced when presence already differs.
        ASSERT_EQ(r.has_value(), c.derivavel);
        if (!r) continue;
        EXPECT_EQ(r->serie, c.serie);
        EXPECT_EQ(r->numero, c.numero);
    }
}
