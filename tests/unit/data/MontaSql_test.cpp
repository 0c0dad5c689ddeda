// Statements of the generic database operations: built only from the layout's names, values always
// bound, anything else refused by name before a statement exists.
#include "data/MontaSql.h"

#include <gtest/gtest.h>

#include <functional>

#include "data/ApoioBanco.h"

using namespace kestrova;
using namespace kestrova::data;

TEST(MontaSql, BuildsStatementsFromTheLayoutWithBoundValues) {
    // Condition text is split into tokens. Names are checked against the notas_cce columns and
    // written as quoted upper-case identifiers, keywords are upper-cased, and each ? is backed by
    // one bound value, here 7.
    auto s = MontaSelect(Banco::NFE, "notas_cce", Condicao("id_nota = ? and n_timer >= 2", {7}),
                         "n_timer desc, ordem");
    EXPECT_EQ(s.sql, "SELECT * FROM \"NOTAS_CCE\" WHERE \"ID_NOTA\" = ? AND \"N_TIMER\" >= 2 "
                     "ORDER BY \"N_TIMER\" DESC, \"ORDEM\"");
    EXPECT_EQ(s.valores.size(), 1u);

    // An empty condition and an empty order add no WHERE or ORDER BY. The fifth argument replaces
    // * with a checked column list.
    s = MontaSelect(Banco::NFE, "ConfigNfe", {}, "", "cnpj_emi, NOM_EMI");
    EXPECT_EQ(s.sql, "SELECT \"CNPJ_EMI\", \"NOM_EMI\" FROM \"CONFIGNFE\"");

    // Parentheses, commas and IN lists are re-spaced as separate tokens in the output.
    s = MontaSelect(Banco::NFE, "notas_txt",
                    Condicao("(status is null or status = ?) and nModelo in (55, 65)", {0}), "", "*");
    EXPECT_EQ(s.sql, "SELECT * FROM \"NOTAS_TXT\" WHERE ( \"STATUS\" IS NULL OR \"STATUS\" = ? ) AND "
                     "\"NMODELO\" IN ( 55 , 65 )");

    // Each pair becomes a quoted column and a placeholder, and the values are bound in the same
    // order.
    auto i = MontaInsert(Banco::Gerencia, "pathib", {{"alias_ib", "X"}, {"COD_EMP", "0"}});
    EXPECT_EQ(i.sql, "INSERT INTO \"PATHIB\" (\"ALIAS_IB\", \"COD_EMP\") VALUES (?, ?)");
    ASSERT_EQ(i.valores.size(), 2u);

    // The assignment values are bound before the condition values, giving three: "x", then "1" and
    // 5 from Igual(...).E(...).
    auto u = MontaUpdate(Banco::NFE, "notas_txt", Atribuicoes("status = status + 1, TXT_nota = ?", {"x"}),
                         Condicao::Igual("cnpj", "1").E("idTimer", 5));
    EXPECT_EQ(u.sql, "UPDATE \"NOTAS_TXT\" SET \"STATUS\" = \"STATUS\" + 1, \"TXT_NOTA\" = ? "
                     "WHERE \"CNPJ\" = ? AND \"IDTIMER\" = ?");
    EXPECT_EQ(u.valores.size(), 3u);

    // A column name on the right side of an assignment is checked and quoted like the one on the
    // left.
    u = MontaUpdate(Banco::NFE, "notas_cce", Atribuicoes("vlr_new_memo = valornovo"), {});
    EXPECT_EQ(u.sql, "UPDATE \"NOTAS_CCE\" SET \"VLR_NEW_MEMO\" = \"VALORNOVO\"");

    EXPECT_EQ(MontaDelete(Banco::NFE, "notas_txt", Condicao("status > 20")).sql,
              "DELETE FROM \"NOTAS_TXT\" WHERE \"STATUS\" > 20");
}

// Each builder must throw ErroSql before returning a statement, and the message must contain the
// text listed for that case.
TEST(MontaSql, RefusesWhatIsNotTheProgramsOwnNames) {
    struct Case {
        const char* nome;
        std::function<void()> monta;
        const char* mencao; // the error names it
    } casos[] = {
        {"unknown table", [] { MontaSelect(Banco::NFE, "clientes", {}); }, "\"clientes\""},
        {"table of the other database", [] { MontaSelect(Banco::NFE, "PATHIB", {}); }, "\"PATHIB\""},
        {"unknown column in a condition",
         [] { MontaSelect(Banco::NFE, "notas", Condicao("senha = ?", {"x"})); },
         "\"senha\" não existe na tabela \"notas\""},
        {"unknown column to insert",
         [] {
             // One known column does not save the pair with an unknown one, so the whole insert is
             // refused.
             MontaInsert(Banco::NFE, "notas", {{"cnpj", "1"}, {"xpto", "2"}});
         },
         "\"xpto\""},
        {"unknown column to update",
         [] { MontaUpdate(Banco::NFE, "notas", Atribuicoes("xpto = ?", {1}), {}); }, "\"xpto\""},
        {"unknown column in an expression",
         [] { MontaUpdate(Banco::NFE, "notas", Atribuicoes("status = xpto + 1"), {}); }, "\"xpto\""},
        {"unknown column in the order", [] { MontaSelect(Banco::NFE, "notas", {}, "n_timer desc"); },
         "\"n_timer\""},
        {"order with an expression", [] { MontaSelect(Banco::NFE, "notas", {}, "status + 1"); },
         "ordem inválida"},
        {"unknown column in the list", [] { MontaSelect(Banco::NFE, "notas", {}, "", "cnpj, rdb$db_key"); },
         "rdb$db_key"},
        {"quoted literal", [] { MontaSelect(Banco::NFE, "notas", Condicao("cnpj = '1' or 1=1")); }, "'''"},
        {"statement separator", [] { MontaSelect(Banco::NFE, "notas", Condicao("status = 1; delete")); },
         "';'"},
        {"comment", [] { MontaSelect(Banco::NFE, "notas", Condicao("status = 1 -- x")); }, "'-'"},
        {"sub-select",
         [] { MontaSelect(Banco::NFE, "notas", Condicao("status in (select 1 from rdb$database)")); },
         "\"select\""},
        {"placeholders and values differ", [] { MontaSelect(Banco::NFE, "notas", Condicao("cnpj = ?")); },
         "1 parâmetro(s)"},
        {"unbalanced parentheses", [] { MontaSelect(Banco::NFE, "notas", Condicao("(status = 1")); },
         "parênteses"},
    };
    // A case that returns normally is a failure. Only ErroSql is caught here.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        try {
            c.monta();
            ADD_FAILURE() << "accepted";
        } catch (const ErroSql& e) {
            EXPECT_NE(std::string(e.what()).find(c.mencao), std::string::npos) << e.what();
        }
    }
}

// RegraDoValor turns decimal commas into points and apostrophes into spaces, and also double
// quotes when the flag is true. PrimeirosCaracteres counts characters, not bytes, so "ação" cut at
// 2 is "aç". NomeNaLista matches whole comma-separated names ignoring case, and "all" matches any
// name. ParesDaLista drops an odd last item, so five items give two pairs.
TEST(ApoioBanco, ValueRulesListsAndCuts) {
    EXPECT_EQ(RegraDoValor("1,50 d'agua \"x\"", true), "1.50 d agua  x ");
    EXPECT_EQ(RegraDoValor("1,50 d'agua \"x\"", false), "1.50 d agua \"x\"");
    EXPECT_EQ(PrimeirosCaracteres("ação", 2), "aç");
    EXPECT_EQ(PrimeirosCaracteres("abc", 10), "abc");
    EXPECT_EQ(PrimeirosCaracteres("ééé", 0), "");
    EXPECT_TRUE(NomeNaLista("ConfigNFE, Cep", "CEP"));
    EXPECT_TRUE(NomeNaLista("all", "DanfeNFE"));
    EXPECT_FALSE(NomeNaLista("ConfigNFE", "Cep"));
    EXPECT_FALSE(NomeNaLista("ConfigNFEx", "ConfigNFE"));
    EXPECT_EQ(ParesDaLista({"a", "1", "b", "2", "c"}).size(), 2u);
}
