/*
 * Checks the fixed layout of both databases. Tables, columns and generators are looked up by name
 * ignoring case, and the layout's own spelling comes back, or null for anything not in the layout.
 * The CREATE TABLE and CREATE INDEX text built for one table is checked in full. Every table of
 * both databases is then walked to confirm that names are unique and that indexes only use columns
 * their table has.
 */
#include "data/Esquema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

using namespace kestrova::data;

namespace {

// Casts to unsigned char before toupper so that non-ASCII bytes never reach it as negative values.
// The uniqueness checks then compare names ignoring case, the same way the lookups do.
std::string maiusculas(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

} // namespace

TEST(Esquema, LookupsIgnoreCaseAndReturnTheLayoutSpelling) {
    const Tabela* notas = procurarTabela(Banco::NFE, "NOTAS");
    ASSERT_NE(notas, nullptr);
    EXPECT_EQ(notas->nome, "notas");
    const Coluna* id = notas->coluna("ID_NOTA");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->nome, "id_Nota");
    EXPECT_EQ(id->tipo, "INTEGER");
    EXPECT_FALSE(id->blob());
    // memo_nfe is a blob column, while the integer key is not.
    ASSERT_NE(notas->coluna("memo_nfe"), nullptr);
    EXPECT_TRUE(notas->coluna("memo_nfe")->blob());

    const Tabela* ref = procurarTabela(Banco::NFE, "NOTAS_ITEM_REF");
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->nome, "notas_Item_Ref");

    // Generator lookup also ignores case and returns the layout's mixed-case spelling.
    const std::string* nivel = procurarGerador(Banco::NFE, "controla_atualizacao_nfe_40");
    ASSERT_NE(nivel, nullptr);
    EXPECT_EQ(*nivel, "Controla_Atualizacao_NFE_40");
    ASSERT_NE(procurarGerador(Banco::NFE, "gera_id_nota"), nullptr);

    // The two CONFIG_GERAL tables differ: only the NF-e one has a CNPJ and a section.
    const Tabela* cfgNfe = procurarTabela(Banco::NFE, "config_geral");
    const Tabela* cfgGer = procurarTabela(Banco::Gerencia, "config_geral");
    ASSERT_NE(cfgNfe, nullptr);
    ASSERT_NE(cfgGer, nullptr);
    EXPECT_NE(cfgNfe->coluna("sessao_referencia"), nullptr);
    EXPECT_EQ(cfgGer->coluna("CNPJ"), nullptr);
    EXPECT_EQ(cfgGer->coluna("campo_ref")->tipo, "VARCHAR(30)");
    EXPECT_EQ(cfgNfe->coluna("campo_ref")->tipo, "VARCHAR(50)");
}

// Only an exact name matches, ignoring case. A trailing space, extra SQL text or a name that is
// only close gives null, never a partial match.
TEST(Esquema, UnknownNamesGiveNull) {
    EXPECT_EQ(procurarTabela(Banco::NFE, "PATHIB"), nullptr);
    EXPECT_EQ(procurarTabela(Banco::Gerencia, "notas"), nullptr);
    EXPECT_EQ(procurarTabela(Banco::NFE, ""), nullptr);
    EXPECT_EQ(procurarTabela(Banco::NFE, "notas "), nullptr);
    EXPECT_EQ(procurarTabela(Banco::NFE, "notas; DROP TABLE notas"), nullptr);
    EXPECT_EQ(procurarTabela(Banco::NFE, "notas")->coluna("id_Nota2"), nullptr);
    EXPECT_EQ(procurarTabela(Banco::NFE, "notas")->coluna("id_Nota OR 1=1"), nullptr);
    EXPECT_EQ(procurarGerador(Banco::NFE, "GERA_ID"), nullptr);
    // A generator of the NFE database is not found when searching Gerencia.
    EXPECT_EQ(procurarGerador(Banco::Gerencia, "GERA_ID_NOTA"), nullptr);
}

TEST(Esquema, StatementsOfOneTable) {
    const Tabela* fat = procurarTabela(Banco::NFE, "notas_fat");
    ASSERT_NE(fat, nullptr);
    // Columns come out in layout order with their types, and the index name is the table name plus
    // "_a".
    EXPECT_EQ(fat->sqlCriar(), "CREATE TABLE notas_fat (id_Nota INTEGER, n_par INTEGER, ndup VARCHAR(20), "
                               "dvenc VARCHAR(10), vdup VARCHAR(15), nFat VARCHAR(20), vfat VARCHAR(15))");
    EXPECT_EQ(fat->sqlIndices(),
              std::vector<std::string>{"CREATE INDEX notas_fat_a ON notas_fat (id_nota, n_par)"});

    const Tabela* txt = procurarTabela(Banco::NFE, "notas_txt");
    ASSERT_NE(txt, nullptr);
    // Blob columns carry their sub-type and segment size, and a column default is written after
    // its type.
    EXPECT_NE(txt->sqlCriar().find("TXT_nota BLOB SUB_TYPE 0 SEGMENT SIZE 80, nro_flag INTEGER DEFAULT 0)"),
              std::string::npos);
    EXPECT_EQ(txt->sqlIndices(), std::vector<std::string>{"CREATE INDEX notas_txt_a ON notas_txt (status)"});
}

// A duplicate column or index name would make the CREATE statements fail on a fresh database, and
// an index over a column the table lacks likewise.
TEST(Esquema, NamesAreUniqueAndIndexesUseExistingColumns) {
    // Table and index names must be unique within each database, and column names within each
    // table.
    for (Banco banco : {Banco::NFE, Banco::Gerencia}) {
        std::set<std::string> tabelasVistas, indicesVistos;
        for (const Tabela& t : tabelas(banco)) {
            SCOPED_TRACE(t.nome);
            EXPECT_TRUE(tabelasVistas.insert(maiusculas(t.nome)).second);
            EXPECT_FALSE(t.colunas.empty());
            std::set<std::string> colunasVistas;
            for (const Coluna& c : t.colunas)
                EXPECT_TRUE(colunasVistas.insert(maiusculas(c.nome)).second) << "duplicate column " << c.nome;
            for (const Indice& i : t.indices) {
                EXPECT_TRUE(indicesVistos.insert(maiusculas(i.nome)).second) << "duplicate index " << i.nome;
                for (const std::string& c : i.colunas)
                    EXPECT_NE(t.coluna(c), nullptr) << i.nome << " names unknown column " << c;
            }
        }
    }
    // gerador is the last table of the NFE layout, and the schema level the layout describes is
    // 101.
    EXPECT_EQ(tabelas(Banco::NFE).back().nome, "gerador");
    EXPECT_EQ(nivelEsquemaAtual(), 101);
}
