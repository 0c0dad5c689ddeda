// The NF-e database module on a real installation (embedded files, or the test server).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "data/BancoNFETeste.h"
#include "data/InstalacaoTeste.h"
#include "data/MontaSql.h"
#include "data/TdtmGerencia.h"
#include "data/TdtmNFE_grd.h"
#include "infra/fb/FirebirdError.h"
#include "infra/fb/Transaction.h"
#include "util/frmfunczvk.h"

using namespace kestrova;
using data::Atribuicoes;
using data::Condicao;

namespace {

const std::string kCnpj = "11222333000181";

class DbTdtmNFE_grd : public test::BancoNFETeste {};

TEST_F(DbTdtmNFE_grd, ReferenceValueStore) {
    auto& n = *m_nfe;
    // Plain keys: upper-cased key, one row per company and key, values as given.
    EXPECT_EQ(n.Busca_Valor_Referencia(kCnpj, "Email"), "");
    n.Grava_Valor_Referencia(kCnpj, "Email", "contato@padaria.com.br");
    n.Grava_Valor_Referencia(kCnpj, "EMAIL", "São João, 1'2\"");
    EXPECT_EQ(n.Busca_Valor_Referencia(kCnpj, "email"), "São João, 1'2\"");
    EXPECT_EQ(conta("CONFIG_GERAL", Condicao("CAMPO_REF = ?", {"EMAIL"})), 1);
    EXPECT_TRUE(n.qrySelect1.Ativa()); // left on the row it found
    EXPECT_EQ(n.Busca_Valor_Referencia("99999999000191", "Email"), "");
    EXPECT_EQ(n.Busca_Valor_Referencia(kCnpj, std::string(60, 'K')), ""); // longer than any stored key

    // A key stored under several sections: the plain read returns one of them, the plain write updates all.
    n.INSERTFILE("CONFIG_GERAL", {"CNPJ", kCnpj, "CAMPO_REF", "CHKVALIDARXML", "CAMPO_VALOR", "0",
                                  "sessao_referencia", "V-3.0"});
    n.INSERTFILE("CONFIG_GERAL", {"CNPJ", kCnpj, "CAMPO_REF", "CHKVALIDARXML", "CAMPO_VALOR", "1",
                                  "sessao_referencia", "GERAL"});
    auto lido = n.Busca_Valor_Referencia(kCnpj, "chkValidarXml");
    EXPECT_TRUE(lido == "0" || lido == "1") << lido;
    n.Grava_Valor_Referencia(kCnpj, "chkValidarXml", "2");
    EXPECT_EQ(conta("CONFIG_GERAL", Condicao("CAMPO_REF = ? and CAMPO_VALOR = ?", {"CHKVALIDARXML", "2"})),
              2);

    // Sectioned keys: section and key upper-cased, written twice = one row, long texts in Campo_memo.
    struct Caso {
        const char* sessao;
        const char* chave;
        std::string valor;
        const char* coluna;
    } casos[] = {
        {"WebService", "UF", "SP", "CAMPO_VALOR"},
        {"Geral", "FormatoAlerta", "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.", "Campo_Valor"},
        {"Email", "Mensagem", std::string(3000, 'x') + " Atenção: çãõ € —", "Campo_memo"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.chave);
        n.Grava_Valor_Referencia_Sessao(kCnpj, c.sessao, c.chave, "antes", c.coluna);
        n.Grava_Valor_Referencia_Sessao(kCnpj, c.sessao, c.chave, c.valor, c.coluna);
        EXPECT_EQ(n.Busca_Valor_Referencia_Sessao(kCnpj, c.sessao, c.chave, c.coluna), c.valor);
        EXPECT_EQ(n.Busca_Valor_Referencia_Sessao(kCnpj, Maiusculas(c.sessao), c.chave, c.coluna), c.valor);
    }
    EXPECT_EQ(
        conta("CONFIG_GERAL", Condicao("sessao_referencia = ? and CAMPO_REF = ?", {"EMAIL", "MENSAGEM"})), 1);
    // The other column of a sectioned row reads empty (null).
    EXPECT_EQ(n.Busca_Valor_Referencia_Sessao(kCnpj, "Email", "Mensagem", "CAMPO_VALOR"), "");
    EXPECT_THROW(n.Busca_Valor_Referencia_Sessao(kCnpj, "Email", "Mensagem", "senha"), data::ErroSql);

    // An empty CNPJ is stored null and still found again (no second row).
    n.Grava_Valor_Referencia("", "tem_NFCE_emit_cont", "SIM");
    n.Grava_Valor_Referencia("", "tem_NFCE_emit_cont", "NAO");
    EXPECT_EQ(n.Busca_Valor_Referencia("", "tem_NFCE_emit_cont"), "NAO");
    EXPECT_EQ(conta("CONFIG_GERAL", Condicao("CAMPO_REF = ? and CNPJ is null", {"TEM_NFCE_EMIT_CONT"})), 1);

    // The writers do not commit: the caller's rollback takes everything back.
    n.dtmNFERollback();
    EXPECT_EQ(n.Busca_Valor_Referencia(kCnpj, "Email"), "");

    // A value longer than the column reaches the caller as a database error.
    EXPECT_THROW(n.Grava_Valor_Referencia(kCnpj, "X", std::string(101, 'v')), fb::FirebirdError);
}

TEST_F(DbTdtmNFE_grd, InsertAndUpdateValueRules) {
    auto& n = *m_nfe;
    // Every value empty: no statement, no error, no row.
    n.INSERTFILE("notas_obs", {"id_nota", "", "texto", ""});
    EXPECT_EQ(conta("notas_obs"), 0);
    // An odd list drops its last name; empty values are left null; values are stored unchanged.
    n.INSERTFILE("notas_obs", {"id_nota", "1", "n_item", "", "texto", "1,50 d'agua \"x\"", "rotulo"});
    ASSERT_EQ(conta("notas_obs"), 1);
    EXPECT_EQ(n.qrySelect3.Texto("texto"), "1,50 d'agua \"x\"");
    EXPECT_TRUE(n.qrySelect3.Nulo("n_item"));
    EXPECT_TRUE(n.qrySelect3.Nulo("rotulo"));

    // UPDATEFILE_Matriz: commas to points, quotes to blanks, empty values left alone.
    n.UPDATEFILE_Matriz("notas_obs", Condicao::Igual("id_nota", 1),
                        {"texto", "1,50 d'agua \"x\"", "rotulo", "", "ct_lin", "3"});
    ASSERT_TRUE(n.SelectFile("2", "notas_obs", Condicao::Igual("id_nota", 1)));
    EXPECT_EQ(n.qrySelect2.Texto("texto"), "1.50 d agua  x ");
    EXPECT_EQ(n.qrySelect2.Inteiro("ct_lin"), 3);
    EXPECT_TRUE(n.qrySelect2.Nulo("rotulo"));
    // No pair with a value: nothing happens.
    n.UPDATEFILE_Matriz("notas_obs", {}, {"texto", "", "rotulo", ""});
    ASSERT_TRUE(n.SelectFile("2", "notas_obs", {}));
    EXPECT_EQ(n.qrySelect2.Texto("texto"), "1.50 d agua  x ");

    // UPDATEFILE with expressions over the row's own columns, and DeleteRegistro.
    n.UPDATEFILE("notas_obs", Atribuicoes("ct_lin = ct_lin + 1, rotulo = ?", {"ITEM_NOTA"}),
                 Condicao("id_nota = 1"));
    ASSERT_TRUE(n.SelectFile("2", "notas_obs", {}));
    EXPECT_EQ(n.qrySelect2.Inteiro("ct_lin"), 4);
    EXPECT_EQ(n.qrySelect2.Texto("rotulo"), "ITEM_NOTA");
    n.DeleteRegistro("notas_obs", Condicao("ct_lin > ?", {3}));
    EXPECT_EQ(conta("notas_obs"), 0);

    // A value that looks like SQL is only data.
    const std::string malicia = "x'); DELETE FROM CONFIGNFE; --";
    n.INSERTFILE("notas_obs", {"id_nota", "2", "texto", malicia});
    ASSERT_TRUE(n.SelectFile("1", "notas_obs", Condicao::Igual("texto", malicia)));
    EXPECT_EQ(n.qrySelect1.Texto("texto"), malicia);
}

TEST_F(DbTdtmNFE_grd, UnknownNamesAreRefusedBeforeAnythingRuns) {
    auto& n = *m_nfe;
    n.INSERTFILE("notas_txt", {"cnpj", kCnpj, "status", "0"});
    auto refused = [&](const char* what, auto&& call, const std::string& mention) {
        SCOPED_TRACE(what);
        try {
            call();
            ADD_FAILURE() << "accepted";
        } catch (const data::ErroSql& e) {
            EXPECT_NE(std::string(e.what()).find(mention), std::string::npos) << e.what();
        }
    };
    refused(
        "insert",
        [&] {
            n.INSERTFILE("notas_txt", {"cnpj", "1", "senha", "x"});
        },
        "a coluna \"senha\" não existe na tabela \"notas_txt\"");
    refused(
        "empty value",
        [&] {
            n.INSERTFILE("notas_txt", {"senha", ""});
        },
        "\"senha\"");
    refused(
        "matrix",
        [&] {
            n.UPDATEFILE_Matriz("notas_txt", {}, {"status", "1", "senha", "x"});
        },
        "\"senha\"");
    refused(
        "update", [&] { n.UPDATEFILE("notas_txt", Atribuicoes("senha = ?", {"x"}), {}); }, "\"senha\"");
    refused(
        "condition", [&] { n.DeleteRegistro("notas_txt", Condicao("senha = ?", {"x"})); }, "\"senha\"");
    refused(
        "order", [&] { n.SelectFileOrdem("1", "notas_txt", {}, "n_timer desc"); }, "\"n_timer\"");
    refused(
        "table", [&] { n.SelectFile("1", "usuarios", {}); }, "\"usuarios\"");
    refused(
        "generator", [&] { n.BuscaGerador("gera_id_cliente"); }, "\"gera_id_cliente\"");
    refused(
        "literal", [&] { n.SelectFile("1", "notas_txt", Condicao("cnpj = '1'")); }, "'''");
    // Nothing ran: the row is still there, unchanged.
    ASSERT_TRUE(n.SelectFile("1", "notas_txt", {}));
    EXPECT_EQ(n.qrySelect1.Quantidade(), 1u);
    EXPECT_EQ(n.qrySelect1.Inteiro("status"), 0);
}

TEST_F(DbTdtmNFE_grd, SlotsGeneratorsAndTaxRegime) {
    auto& n = *m_nfe;
    for (int i = 1; i <= 3; ++i)
        n.INSERTFILE("notas_cce",
                     {"id_nota", "9", "n_timer", std::to_string(i), "valornovo", "v" + std::to_string(i)});
    n.INSERTFILE("CONFIGNFE", {"NOM_EMI", "Padaria", "CNPJ_EMI", "11.222.333/0001-81", "COD_REG_TRIB", "3"});

    ASSERT_TRUE(n.SelectFileOrdem("1", "notas_cce", Condicao::Igual("id_nota", 9), "n_timer desc"));
    EXPECT_EQ(n.qrySelect1.Inteiro("n_timer"), 3);
    ASSERT_TRUE(n.SelectFileOrdemCampo("2", "notas_cce", {}, "", "valornovo, n_timer"));
    EXPECT_EQ(n.qrySelect2.Linha().size(), 2u);
    ASSERT_TRUE(n.SelectFile("3", "CONFIGNFE"));
    // Three result sets open at once; walking one does not disturb the others.
    int vistos = 0;
    for (; !n.qrySelect1.Fim(); n.qrySelect1.Proximo())
        ++vistos;
    EXPECT_EQ(vistos, 3);
    EXPECT_EQ(n.qrySelect2.Quantidade(), 3u);
    EXPECT_TRUE(n.qrySelect3.Ativa());
    // Commit retaining keeps the slots' rows.
    EXPECT_TRUE(n.dtmNFECommit());
    EXPECT_EQ(n.qrySelect3.Texto("NOM_EMI"), "Padaria");

    EXPECT_FALSE(n.SelectFile("4", "notas_cce"));
    EXPECT_FALSE(n.SelectFile("1", "notas_cce", Condicao::Igual("id_nota", 10)));
    EXPECT_TRUE(n.qrySelect1.Ativa());
    EXPECT_TRUE(n.qrySelect1.Fim());
    EXPECT_FALSE(n.SelectFile("close", "notas_cce"));
    EXPECT_FALSE(n.qrySelect1.Ativa() || n.qrySelect2.Ativa() || n.qrySelect3.Ativa());

    EXPECT_EQ(n.BuscaGerador("gera_id_nota"), 1);
    EXPECT_EQ(n.BuscaGerador("GERA_ID_NOTA"), 2);
    EXPECT_EQ(n.RegimeTributacao(), 3);
    EXPECT_FALSE(n.qrySelect1.Ativa());
}

// The typed reads hand their rows to the caller: a caller walking a slot keeps its rows and its place
// through them.
TEST_F(DbTdtmNFE_grd, TypedReadsLeaveTheSlotsAlone) {
    auto& n = *m_nfe;
    for (int i = 1; i <= 3; ++i)
        n.INSERTFILE("notas_cce",
                     {"id_nota", "9", "n_timer", std::to_string(i), "valornovo", "v" + std::to_string(i)});
    n.Grava_Valor_Referencia(kCnpj, "RGTIPOAMB", "1");
    n.SelectFile("close", "");
    ASSERT_TRUE(n.SelectFileOrdem("1", "notas_cce", Condicao::Igual("id_nota", 9), "n_timer"));
    n.qrySelect1.Proximo();

    EXPECT_EQ(n.ValorReferencia(kCnpj, "rgTipoAmb"), "1");
    EXPECT_EQ(n.ValorReferencia(kCnpj, "semValor"), std::nullopt);
    const auto linhas = n.Seleciona("notas_cce", Condicao::Igual("id_nota", 9), "n_timer desc", "n_timer");
    ASSERT_EQ(linhas.Quantidade(), 3u);
    EXPECT_EQ(linhas.Inteiro("n_timer"), 3);
    EXPECT_EQ(linhas.Linha().size(), 1u);
    EXPECT_TRUE(n.Seleciona("notas_cce", Condicao::Igual("id_nota", 10)).Fim());

    EXPECT_EQ(n.qrySelect1.Quantidade(), 3u);
    EXPECT_EQ(n.qrySelect1.Inteiro("n_timer"), 2);
    EXPECT_FALSE(n.qrySelect2.Ativa() || n.qrySelect3.Ativa());
}

TEST_F(DbTdtmNFE_grd, ConnectTwiceAndDisconnect) {
    auto& n = *m_nfe;
    n.INSERTFILE("notas_txt", {"cnpj", kCnpj, "status", "0"});
    // Already connected: nothing happens, the open unit of work is still there.
    EXPECT_TRUE(n.dtmConectBanco(true));
    EXPECT_EQ(conta("notas_txt"), 1);
    // Disconnecting ends the uncommitted work and closes every data set.
    n.SelectFile("1", "notas_txt");
    EXPECT_TRUE(n.dtmConectBanco(false));
    EXPECT_FALSE(n.Conectado());
    EXPECT_FALSE(n.qrySelect1.Ativa());
    EXPECT_THROW(n.SelectFile("1", "notas_txt"), fb::UsageError);
    EXPECT_TRUE(n.dtmConectBanco(true));
    EXPECT_EQ(conta("notas_txt"), 0);
}

TEST_F(DbTdtmNFE_grd, CommitRetainingIsSeenByTheErpAndTheErpsCommitsByUs) {
    auto& n = *m_nfe;
    auto erp = m_inst->conectaErp(m_inst->arquivoNFE());
    fb::Transaction erpTx(erp);
    n.INSERTFILE("notas_txt", {"cnpj", kCnpj, "idTimer", "1", "status", "0", "TXT_nota",
                               "[Identificacao]\r\nnatOp=Venda"});
    EXPECT_EQ(erpTx.queryOne("SELECT COUNT(*) FROM NOTAS_TXT").at(0).asInt(), 0);
    ASSERT_TRUE(n.dtmNFECommit());
    EXPECT_EQ(erpTx.queryOne("SELECT TXT_NOTA FROM NOTAS_TXT").at(0).asText(),
              "[Identificacao]\r\nnatOp=Venda");

    erpTx.execute("INSERT INTO NOTAS_TXT (CNPJ, IDTIMER, STATUS) VALUES (?, 2, 0)", {kCnpj});
    erpTx.commitRetaining();
    EXPECT_EQ(conta("notas_txt"), 2); // no reconnect needed
}

TEST_F(DbTdtmNFE_grd, UpdateConflictReachesTheCallerAndAFailedCommitIsRolledBack) {
    auto& n = *m_nfe;
    n.Grava_Valor_Referencia(kCnpj, "contigencia_NFCE", "N");
    ASSERT_TRUE(n.dtmNFECommit());

    // The ERP holds the row: our write fails at once (no wait) and the error reaches us.
    auto erp = m_inst->conectaErp(m_inst->arquivoNFE());
    auto erpTx = std::make_unique<fb::Transaction>(erp);
    erpTx->execute("UPDATE CONFIG_GERAL SET CAMPO_VALOR = 'S' WHERE CAMPO_REF = 'CONTIGENCIA_NFCE'");
    try {
        n.Grava_Valor_Referencia(kCnpj, "contigencia_NFCE", "T");
        FAIL() << "no conflict";
    } catch (const fb::FirebirdError& e) {
        EXPECT_TRUE(e.retry()) << e.what();
    }
    erpTx->commit();
    erpTx.reset();
    n.Grava_Valor_Referencia(kCnpj, "contigencia_NFCE", "T"); // the caller tries again later
    EXPECT_TRUE(n.dtmNFECommit());

    // A commit that fails (here: the attachment is shut down under us, as when the server goes away):
    // rollback retaining, the message, false, and the unit of work is gone. The module can reconnect.
    n.INSERTFILE("notas_txt", {"cnpj", kCnpj, "nNota", "-999"});
    {
        fb::Transaction dba(erp);
        dba.execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND "
                    "MON$SYSTEM_FLAG = 0");
        dba.commit();
    }
    EXPECT_FALSE(n.dtmNFECommit());
    EXPECT_TRUE(
        m_inst->registrou("dtmNFE_grd", "Transação não efetuada, será revertida, favor tentar novamente."));
    EXPECT_TRUE(n.dtmConectBanco(false));
    EXPECT_TRUE(n.dtmConectBanco(true));
    EXPECT_EQ(conta("notas_txt", Condicao("nNota = -999")), 0);
    EXPECT_EQ(n.Busca_Valor_Referencia(kCnpj, "contigencia_NFCE"), "T");
    EXPECT_TRUE(n.dtmNFECommit());
}

TEST_F(DbTdtmNFE_grd, TablesOpenCloseAndRefresh) {
    auto& n = *m_nfe;
    n.INSERTFILE("CONFIGNFE", {"NOM_EMI", "Zeta", "CNPJ_EMI", "1"});
    n.INSERTFILE("CONFIGNFE", {"NOM_EMI", "Alfa", "CNPJ_EMI", "2"});
    ASSERT_TRUE(n.dtmNFECommit());
    n.dtmNFERefresh(); // closed: nothing to do
    EXPECT_FALSE(n.tblConfigNFE.Ativa());
    n.dtmNFEOpen("ConfigNFE");
    EXPECT_TRUE(n.tblConfigNFE.Ativa());
    EXPECT_FALSE(n.tblDanfeNFE.Ativa());
    EXPECT_EQ(n.tblConfigNFE.Texto("NOM_EMI"), "Alfa");

    auto erp = m_inst->conectaErp(m_inst->arquivoNFE());
    {
        fb::Transaction tx(erp);
        tx.execute("INSERT INTO CONFIGNFE (NOM_EMI) VALUES ('Beta')");
        tx.commit();
    }
    EXPECT_EQ(n.tblConfigNFE.Quantidade(), 2u);
    n.dtmNFERefresh();
    EXPECT_EQ(n.tblConfigNFE.Quantidade(), 3u);
    n.dtmNFEClose("configNFE");
    EXPECT_FALSE(n.tblConfigNFE.Ativa());
    n.dtmNFEOpen("DanfeNFE cep");
    EXPECT_TRUE(n.tblDanfeNFE.Ativa() && n.tblCep.Ativa());
    EXPECT_FALSE(n.tblConfigNFE.Ativa());
    n.dtmNFEClose("ALL");
    EXPECT_FALSE(n.tblDanfeNFE.Ativa() || n.tblCep.Ativa());
}

TEST_F(DbTdtmNFE_grd, MissingConfigNfeGivesItsMessageAndTheOtherTablesOpen) {
    auto& n = *m_nfe;
    {
        auto erp = m_inst->conectaErp(m_inst->arquivoNFE());
        fb::Transaction tx(erp);
        tx.execute("DROP TABLE CONFIGNFE");
        tx.commit();
    }
    n.dtmNFEOpen("ALL");
    EXPECT_TRUE(m_inst->registrou("dtmNFE_grd",
                                  "Sera necessário criar as variaveis do Arquivo de Configuração da NFE."));
    EXPECT_FALSE(n.tblConfigNFE.Ativa());
    EXPECT_TRUE(n.tblDanfeNFE.Ativa());
    EXPECT_TRUE(n.tblCep.Ativa());
    n.dtmNFEClose("ALL");
    EXPECT_FALSE(n.tblDanfeNFE.Ativa() || n.tblCep.Ativa());
}

// Where the module looks for the NF-e database, from the PATHIB rows of the management database.
TEST(DbTdtmNFE_grdLocal, LocationFromPathIb) {
    KESTROVA_FB_TARGET_OR_SKIP(target);
    test::InstalacaoTeste inst(target);
    TdtmGerencia gerencia(inst.log(), inst.inst());
    const std::string mensagemAlias = "Alias =IB_DANFE_NFE para COD_EMP=0 não localizado.\r\n"
                                      "Acesse o sistema CONFIG_Kestrova va em: \r\n"
                                      "Opcao Gerencia -> Modulo Gerencia -> Acesso ao modulo PathIB\r\n"
                                      "e cadastre o Alias =IB_DANFE_NFE para COD_EMP=0";
    struct Caso {
        const char* nome;
        std::vector<std::vector<std::string>> linhas; // ALIAS_IB, SERVIDOR_IB, PATH_IB, COD_EMP
        std::string esperado;
        bool mensagem;
    } casos[] = {
        {"folder", {{"IB_DANFE_NFE", "", "/srv/dados/", "0"}}, "/srv/dados/DanfeNFE.zvk", false},
        {"folder without separator",
         {{"IB_DANFE_NFE", "", "/srv/dados", "0"}},
         "/srv/dadosDanfeNFE.zvk",
         false},
        {"file in lower case",
         {{"IB_DANFE_NFE", "", "C:\\Dados\\nfe.gdb", "0"}},
         "C:\\Dados\\nfe.gdb",
         false},
        {"server",
         {{"IB_DANFE_NFE", "servidor:", "C:\\Dados\\", "0"}},
         "servidor:C:\\Dados\\DanfeNFE.zvk",
         false},
        {"missing", {}, "DanfeNFE.zvk", true},
        {"other company only", {{"IB_DANFE_NFE", "", "/srv/outra/NFE.ZVK", "5"}}, "", true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        gerencia.DeleteRegistro("PATHIB", {});
        for (const auto& l : c.linhas)
            gerencia.INSERTFILE("PATHIB",
                                {"ALIAS_IB", l[0], "SERVIDOR_IB", l[1], "PATH_IB", l[2], "COD_EMP", l[3]});
        ASSERT_TRUE(gerencia.dtmGerenciaCommit());
        auto antes = inst.log().lastId();
        TdtmNFE_grd nfe(inst.log(), inst.inst(), gerencia);
        EXPECT_TRUE(nfe.Pronto());
        EXPECT_FALSE(nfe.Conectado());
        EXPECT_EQ(nfe.NomeBanco(), c.esperado);
        bool viu = false;
        for (const auto& e : inst.log().since(antes))
            viu = viu || (e.source == "dtmNFE_grd" && e.text == mensagemAlias);
        EXPECT_EQ(viu, c.mensagem);
        if (c.mensagem) {
            EXPECT_FALSE(nfe.dtmConectBanco(true));
            bool conexao = false;
            for (const auto& e : inst.log().since(antes))
                conexao = conexao || e.text == "Erro ao conectar o banco de dados da \"NFE\"...";
            EXPECT_TRUE(conexao);
            EXPECT_FALSE(std::filesystem::exists(inst.home() / "DanfeNFE.zvk"));
        }
    }
}

} // namespace
