// The error-code refresh on a real installation against a real update database.
#include <gtest/gtest.h>

#include "data/Condicao.h"
#include "data/TdtmNFE_grd.h"
#include "update/AtualizacaoTeste.h"

using namespace kestrova;
using teste::AtualizacaoTeste;

namespace {

class DbCodigosErro : public AtualizacaoTeste {
protected:
    long long publicaCodigos(const std::string& pares,
                             Publicacao::Assinatura assinatura = Publicacao::Assinatura::Maker) {
        Publicacao p{pares};
        p.atAtiva = 99;
        p.versao = "999.99";
        p.release = "1";
        p.assinatura = assinatura;
        return publica(p);
    }
    /// desc_erro of the code; "-" without a row, "(null)" for a row without text.
    std::string texto(long long codigo) {
        auto l = m_nfe->Seleciona("notas_codigo_erro", data::Condicao::Igual("cod_erro", codigo));
        if (l.Fim()) return "-";
        return l.Nulo("desc_erro") ? "(null)" : l.Texto("desc_erro");
    }
};

TEST_F(DbCodigosErro, InsertKeepsTheCommaALaterUpdateTurnsItIntoAPoint) {
    const long long primeiro =
        publicaCodigos("539=Rejeicao: Duplicidade de NF-e, com diferenca na Chave\r\n\r\n778\r\n");
    Publicacao comum{"539=nao e um registro de codigos"}; // at_ativa 1: the update check's, not this one's
    publica(comum);
    verificaCodigos();
    EXPECT_EQ(texto(539), "Rejeicao: Duplicidade de NF-e, com diferenca na Chave");
    EXPECT_EQ(texto(778), "(null)");
    EXPECT_EQ(local(primeiro), "EXECUTOU-OK-COD-ERROS");
    EXPECT_EQ(remotos(primeiro), std::vector<std::string>{"12 EXECUTOU-OK-COD-ERROS"});
    EXPECT_EQ(local(2), "-");

    const long long segundo = publicaCodigos("539=Rejeicao: Duplicidade, \"outra\" chave");
    verificaCodigos();
    EXPECT_EQ(texto(539), "Rejeicao: Duplicidade.  outra  chave");
    EXPECT_EQ(local(segundo), "EXECUTOU-OK-COD-ERROS");
    EXPECT_EQ(conta("notas_codigo_erro", data::Condicao::Igual("cod_erro", 539)), 1);
}

// A text longer than the column stops the refresh: nothing of that row is kept, it and the rows after
// it stay pending for the next check, and nothing is reported for them.
TEST_F(DbCodigosErro, ATooLongTextLeavesTheRowPending) {
    const long long longo = publicaCodigos("540=cabe\r\n541=" + std::string(251, 'x'));
    const long long depois = publicaCodigos("542=depois");
    verificaCodigos();
    EXPECT_EQ(local(longo), "COD_ERRO_PENDENTE");
    EXPECT_EQ(local(depois), "COD_ERRO_PENDENTE");
    EXPECT_EQ(texto(540), "-");
    EXPECT_EQ(texto(541), "-");
    EXPECT_EQ(texto(542), "-");
    EXPECT_TRUE(remotos(longo).empty());

    // Exactly 250 characters fit.
    const long long justo = publicaCodigos("543=" + std::string(250, 'y'));
    // The maker withdraws the bad record.
    m_banco->conexao().execute("DELETE FROM atualiza_nfe WHERE Id = ?", {longo});
    m_nfe->DeleteRegistro("Config_Geral", data::Condicao::Igual("cnpj", update::IdRegistro(longo)));
    ASSERT_TRUE(m_nfe->dtmNFECommit());
    verificaCodigos();
    EXPECT_EQ(texto(542), "depois");
    EXPECT_EQ(texto(543), std::string(250, 'y'));
    EXPECT_EQ(local(justo), "EXECUTOU-OK-COD-ERROS");
}

TEST_F(DbCodigosErro, UnsignedRecordIsRefused) {
    const long long id = publicaCodigos("550=texto", Publicacao::Assinatura::Nenhuma);
    verificaCodigos();
    EXPECT_EQ(texto(550), "-");
    EXPECT_EQ(local(id), "EXECUTOU-ERRO-ASSINATURA");
    EXPECT_EQ(remotos(id), std::vector<std::string>{"23 EXECUTOU-ERRO-ASSINATURA"});
}

} // namespace
