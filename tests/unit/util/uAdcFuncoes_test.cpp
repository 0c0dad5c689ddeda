#include "util/uAdcFuncoes.h"

#include <gtest/gtest.h>

using namespace kestrova;

TEST(Mascara, CutsTheCharactersIntoTheMask) {
    struct Case {
        const char* texto;
        const char* tipo;
        const char* esperado;
    } cases[] = {
        {"11222333000181", "CNPJ", "11.222.333/0001-81"},
        {"11.222.333/0001-81", "cnpj", "11.222.333/0001-81"}, // punctuation in gives the same text
        {"12ABC34501DE35", "CNPJ", "12.ABC.345/01DE-35"},     // alphanumeric CNPJ keeps its letters
        {"12.abc.345/01de-35", "CNPJ", "12.ABC.345/01DE-35"},
        {"123", "CNPJ", "12.3./-"}, // short input: short or empty groups
        {"", "CNPJ", "../-"},
        {"1122233300018199", "CNPJ", "11.222.333/0001-81"}, // beyond the mask: dropped
        {"12345678909", "CPF", "123.456.789-09"},
        {"123.456.789-09", "Cpf", "123.456.789-09"},
        {"1234", "CPF", "123.4.-"},
        {"01310-100", "CEP", "01.310-100"},
        {"0131", "cep", "01.31-"},
        {"12345678", "RG", ""},
        {"ABC", "CPF", "..-"}, // CPF and CEP keep digits only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.texto) + " " + c.tipo);
        EXPECT_EQ(Mascara(c.texto, c.tipo), c.esperado);
    }
}

TEST(MascaraDocumento, FIsACpfAnythingElseACnpj) {
    EXPECT_EQ(MascaraDocumento("12345678909", "F"), "123.456.789-09");
    EXPECT_EQ(MascaraDocumento("11222333000181", "J"), "11.222.333/0001-81");
    EXPECT_EQ(MascaraDocumento("12345678909", "f"), "12.345.678/909-"); // exact case: "f" is not "F"
    EXPECT_EQ(MascaraDocumento("11.222", "J"), "11..22.2/-");           // used as given, no filtering
}
