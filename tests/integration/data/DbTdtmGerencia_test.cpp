// The management database module on a real installation.
#include <gtest/gtest.h>

#include <fstream>

#include "data/FimDoPrograma.h"
#include "data/InstalacaoTeste.h"
#include "data/MontaSql.h"
#include "infra/fb/FirebirdError.h"
#include "data/TdtmGerencia.h"
#include "infra/fb/Transaction.h"

using namespace kestrova;
using data::Condicao;

namespace {

// Counts the CONFIG_GERAL entries in the system table of relations, so the result is 0 when the
// table is missing and 1 when it exists.
std::int64_t contaConfigGeral(fb::Connection& c) {
    fb::Transaction tx(c);
    return tx.queryOne("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'CONFIG_GERAL'")
        .at(0)
        .asInt();
}

TEST(DbTdtmGerencia, CreatesConfigGeralOnFirstConnectOnly) {
    KESTROVA_FB_TARGET_OR_SKIP(target);
    test::InstalacaoTeste inst(target);
    {
        auto erp = inst.conectaErp(inst.arquivoGerencia());
        fb::Transaction tx(erp);
        // Dropping the table gives the module a database in the state before its first start.
        tx.execute("DROP TABLE CONFIG_GERAL");
        tx.commit();
        EXPECT_EQ(contaConfigGeral(erp), 0);
    }
    {
        TdtmGerencia g(inst.log(), inst.inst());
        EXPECT_TRUE(g.Conectado());
        EXPECT_TRUE(g.tblPathIb.Ativa());
        g.Grava_Valor_Referencia("ultimo_acesso", "hoje");
        EXPECT_TRUE(g.dtmGerenciaCommit());
    }
    // The creation is expected to log exactly one message under the dtmGerencia origin; the second
    // start must add none.
    auto criadas = inst.mensagens("dtmGerencia").size();
    EXPECT_EQ(criadas, 1u);
    {
        TdtmGerencia g(inst.log(), inst.inst()); // second start: finds it, creates nothing
        // Written as "ultimo_acesso" and read back as "ULTIMO_ACESSO", since keys are stored
        // upper-cased.
        EXPECT_EQ(g.Busca_Valor_Referencia("ULTIMO_ACESSO"), "hoje");
    }
    EXPECT_EQ(inst.mensagens("dtmGerencia").size(), criadas);
    auto erp = inst.conectaErp(inst.arquivoGerencia());
    EXPECT_EQ(contaConfigGeral(erp), 1);
}

TEST(DbTdtmGerencia, ReferenceValuesInsertRulesAndCompanies) {
    KESTROVA_FB_TARGET_OR_SKIP(target);
    test::InstalacaoTeste inst(target);
    TdtmGerencia g(inst.log(), inst.inst());

    // A 40-character key is stored as its first 30 characters in upper case; reading with the whole key
    // finds nothing; writing it again updates the stored row.
    const std::string chave40 = "chave_de_quarenta_caracteres_para_o_test";
    ASSERT_EQ(chave40.size(), 40u);
    g.Grava_Valor_Referencia(chave40, "um");
    EXPECT_EQ(g.Busca_Valor_Referencia(chave40), "");
    EXPECT_EQ(g.Busca_Valor_Referencia(chave40.substr(0, 30)), "um");
    g.Grava_Valor_Referencia(chave40, "dois");
    // Exactly one row under the 30-character key shows the second write updated it rather than
    // inserting another.
    ASSERT_TRUE(
        g.SelectFile("2", "CONFIG_GERAL", Condicao::Igual("CAMPO_REF", "CHAVE_DE_QUARENTA_CARACTERES_P")));
    EXPECT_EQ(g.qrySelect2.Quantidade(), 1u);
    EXPECT_EQ(g.qrySelect2.Texto("CAMPO_VALOR"), "dois");
    // Values are cut to 100 characters (characters, not bytes).
    g.Grava_Valor_Referencia("longo", std::string(99, 'a') + "çé");
    EXPECT_EQ(g.Busca_Valor_Referencia("LONGO"), std::string(99, 'a') + "ç");

    // INSERTFILE uses every pair: an empty value is stored empty (not null); commas become points and
    // single quotes blanks.
    g.INSERTFILE("EMPRESA", {"CODIGO", "2", "NOME", "Zeta d'Oeste, Ltda", "RODAPE", "", "UF", "SP", "CNPJ"});
    g.INSERTFILE("EMPRESA", {"CODIGO", "1", "NOME", "Alfa \"Norte\"", "RODAPE", "x", "UF", "RJ"});
    // The first insert ends with a lone "CNPJ" key and no value; that column is left null, unlike
    // the empty RODAPE.
    ASSERT_TRUE(g.SelectFile("1", "EMPRESA", Condicao("CODIGO = 2")));
    EXPECT_EQ(g.qrySelect1.Texto("NOME"), "Zeta d Oeste. Ltda");
    EXPECT_FALSE(g.qrySelect1.Nulo("RODAPE"));
    EXPECT_EQ(g.qrySelect1.Texto("RODAPE"), "");
    EXPECT_TRUE(g.qrySelect1.Nulo("CNPJ"));
    // The "CLOSE" selector closes the query and reports false, and the query is inactive
    // afterwards.
    EXPECT_FALSE(g.SelectFile("CLOSE", "EMPRESA"));
    EXPECT_FALSE(g.qrySelect1.Ativa());
    EXPECT_FALSE(g.SelectFile("3", "EMPRESA"));
    EXPECT_THROW(g.INSERTFILE("EMPRESA", {"CODIGO", "3", "SENHA", "x"}), data::ErroSql);
    ASSERT_TRUE(g.dtmGerenciaCommit());

    // TransfEmpresa needs the table opened, then fills both lists, the short one sorted by name.
    EXPECT_THROW(g.TransfEmpresa(), fb::UsageError);
    g.dtmGerenciaOpen();
    g.TransfEmpresa();
    ASSERT_EQ(g.tblEmpresa.size(), 2u);
    ASSERT_EQ(g.tblEmpresaMulti.size(), 2u);
    // Sorted by name, so "Alfa" (code 1, inserted second) comes before "Zeta" (code 2), whose UF
    // is SP.
    EXPECT_EQ(g.tblEmpresaMulti[0].nome, "Alfa \"Norte\"");
    EXPECT_EQ(g.tblEmpresaMulti[0].codigo, 1);
    EXPECT_EQ(g.tblEmpresaMulti[1].uf, "SP");
    g.dtmGerenciaClose();
    EXPECT_FALSE(g.Conectado());
}

TEST(DbTdtmGerencia, UnreachableDatabaseEndsTheProgramAndCreatesNothing) {
    KESTROVA_FB_TARGET_OR_SKIP(target);
    test::InstalacaoTeste inst(target);
    const auto alvo = inst.pasta() / "nao_existe" / "GERENCIA.ZVK";
    const std::string prefixo = target.server ? target.host + ":" : "";
    struct Caso {
        const char* nome;
        std::string pathIb;
    } casos[] = {
        {"missing file", prefixo + alvo.string()},
        {"folder without the file", prefixo + (inst.pasta() / "nao_existe").string() + "/"},
        {"absent drive", "Q:\\DriveZVK\\"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        std::ofstream(inst.home() / "ZVKAplic.ini") << "[IBGERENCIA]\nPATH IB=" << c.pathIb << "\n";
        // The constructor must end the program by throwing FimDoPrograma; returning normally fails
        // the case.
        try {
            TdtmGerencia g(inst.log(), inst.inst());
            FAIL() << "connected";
        } catch (const data::FimDoPrograma& e) {
            EXPECT_STREQ(e.what(), "Não foi possivel a conexão ao banco de dados \"Gerencia\"...");
            EXPECT_EQ(e.origem(), "dtmGerencia");
            EXPECT_FALSE(e.detalhe().empty());
        }
        EXPECT_FALSE(std::filesystem::exists(inst.pasta() / "nao_existe"));
    }
}

} // namespace
