/*
 * Tests ListaAtividades, a bounded list of activity entries. incluir adds an entry and reports
 * whether the list was restarted, and aoMudar is called after each change. cortaTexto cuts texts
 * to a width counted in characters, and incluir applies it to the file and situation fields.
 */
#include "shell/ListaAtividades.h"

#include <gtest/gtest.h>

using namespace kestrova;

// The first 201 inserts return false and keep every entry. The 202nd clears the list, keeps only
// itself and returns true. aoMudar fires once per insert, hence 202.
TEST(ListaAtividades, The202ndEntryStartsAnEmptyList) {
    ListaAtividades lista;
    int mudancas = 0;
    lista.aoMudar = [&] { ++mudancas; };
    const auto t = std::chrono::system_clock::time_point{};
    for (int i = 1; i <= 201; ++i)
        EXPECT_FALSE(lista.incluir("a", "b", i, 1, t));
    EXPECT_EQ(lista.tamanho(), 201u);
    EXPECT_TRUE(lista.incluir("ultima", "Processar nota", 202, 1, t));
    ASSERT_EQ(lista.tamanho(), 1u);
    EXPECT_EQ(lista.entradas()[0].fileTxt, "ultima");
    EXPECT_EQ(lista.entradas()[0].nNota, 202);
    EXPECT_EQ(mudancas, 202);
}

TEST(ListaAtividades, TextsAreCutToTheirFieldsByCharacter) {
    struct Caso {
        std::string texto;
        std::size_t largura;
        std::string esperado;
    } casos[] = {
        {"Processar Impressao da Carta de correção", 20, "Processar Impressao "},
        {"Processar Carta de correção", 20, "Processar Carta de c"},
        {"Arquivo rejeitado", 20, "Arquivo rejeitado"},
        {"çççççççççççççççççççççç", 20, "çççççççççççççççççççç"},
        {"Nota001000000123#12345678000195.txt-com-sufixo-longo", 40,
         "Nota001000000123#12345678000195.txt-com-"},
        {"", 20, ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.texto);
        // Widths count characters, not bytes. Each "ç" is two bytes in UTF-8, so 22 of them become
        // 20 characters, which is 40 bytes.
        EXPECT_EQ(cortaTexto(c.texto, c.largura), c.esperado);
    }
    ListaAtividades lista;
    lista.incluir(std::string(45, 'x'), "Processar Impressao da Carta de correção", 0, 0, {});
    // incluir cuts fileTxt to 40 characters and Situacao to 20.
    EXPECT_EQ(lista.entradas()[0].fileTxt.size(), 40u);
    EXPECT_EQ(lista.entradas()[0].Situacao, "Processar Impressao ");
}
