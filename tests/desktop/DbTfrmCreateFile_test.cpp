// The schema window on a real installation: the label shows the stored level, the button runs the
// steps above it and tells which ran.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "AplicacaoQt.h"
#include "TfrmCreateFile.h"
#include "data/InstalacaoTeste.h"
#include "data/TdtmGerencia.h"
#include "data/TdtmNFE_grd.h"
#include "infra/fb/Generators.h"
#include "infra/fb/Transaction.h"

using namespace kestrova;

namespace {

// The stored level is set to 98, so the label shows it and one click runs exactly steps 099 to
// 101. A second click finds nothing above 101.
TEST(DbTfrmCreateFile, MostraONivelEAtualizaPeloBotao) {
    desktop::teste::aplicacaoQt();
    KESTROVA_FB_TARGET_OR_SKIP(target);
    test::InstalacaoTeste inst(target);
    {
        auto c = inst.conectaErp(inst.arquivoNFE());
        fb::Transaction tx(c);
        // This generator holds the schema level the window reads; 98 leaves three steps above it.
        fb::setGenerator(tx, "Controla_Atualizacao_NFE_40", 98);
        tx.commit();
    }
    TdtmGerencia gerencia(inst.log(), inst.inst());
    TdtmNFE_grd nfe(inst.log(), inst.inst(), gerencia);
    // The window reads and updates through this connection, so it has to be open first.
    ASSERT_TRUE(nfe.dtmConectBanco(true));

    desktop::TfrmCreateFile janela(inst.log(), inst.inst(), nfe);
    QStringList mensagens;
    janela.mostraMensagem = [&](const QString& m) { mensagens << m; };
    janela.show();
    EXPECT_EQ(janela.windowTitle(), QStringLiteral("Criação e Alteração de Tabelas"));
    EXPECT_EQ(janela.btnAtualiza()->text(), QStringLiteral("Atualização de Banco de dados"));
    EXPECT_EQ(janela.lblultima()->text(), "98");

    janela.btnAtualiza()->click();
    // Each step that ran is listed as three digits followed by a comma, after "=" and two spaces.
    EXPECT_EQ(mensagens, QStringList{QStringLiteral("Atualizacoes executadas =  099, 100, 101,")});
    EXPECT_EQ(janela.lblultima()->text(), "101");

    mensagens.clear();
    janela.btnAtualiza()->click();
    // With nothing left to run, the message ends right after "= ".
    EXPECT_EQ(mensagens, QStringList{QStringLiteral("Atualizacoes executadas = ")});
}

// A step that fails is named in the message with its reason; the label keeps the level below it.
TEST(DbTfrmCreateFile, PassoQueFalhaApareceNaMensagem) {
    desktop::teste::aplicacaoQt();
    KESTROVA_FB_TARGET_OR_SKIP(target);
    test::InstalacaoTeste inst(target);
    {
        auto c = inst.conectaErp(inst.arquivoNFE());
        fb::Transaction ddl(c);
        // The table is replaced by a view of the same name at level 89. Step 090 still runs, and
        // step 091 then fails, as the expected message shows.
        ddl.execute("DROP TABLE NOTAS_CODIGO_ERRO");
        ddl.commit();
        fb::Transaction vista(c);
        vista.execute("CREATE VIEW NOTAS_CODIGO_ERRO (COD_ERRO) AS SELECT 1 FROM RDB$DATABASE");
        fb::setGenerator(vista, "Controla_Atualizacao_NFE_40", 89);
        vista.commit();
    }
    TdtmGerencia gerencia(inst.log(), inst.inst());
    TdtmNFE_grd nfe(inst.log(), inst.inst(), gerencia);
    ASSERT_TRUE(nfe.dtmConectBanco(true));
    desktop::TfrmCreateFile janela(inst.log(), inst.inst(), nfe);
    QStringList mensagens;
    janela.mostraMensagem = [&](const QString& m) { mensagens << m; };
    janela.show();
    janela.btnAtualiza()->click();
    ASSERT_EQ(mensagens.size(), 1);
    // The failure is reported on its own line after the steps that did run, followed by its
    // reason.
    EXPECT_TRUE(mensagens[0].startsWith(QStringLiteral("Atualizacoes executadas =  090,\nAtualizacao 091 falhou: ")))
        << mensagens[0].toStdString();
    // The label stays at the last step that succeeded, 90.
    EXPECT_EQ(janela.lblultima()->text(), "90");
}

} // namespace
