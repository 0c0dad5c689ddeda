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

TEST(DbTfrmCreateFile, MostraONivelEAtualizaPeloBotao) {
    desktop::teste::aplicacaoQt();
    KESTROVA_FB_TARGET_OR_SKIP(target);
    test::InstalacaoTeste inst(target);
    {
        auto c = inst.conectaErp(inst.arquivoNFE());
        fb::Transaction tx(c);
        fb::setGenerator(tx, "Controla_Atualizacao_NFE_40", 96);
        tx.commit();
    }
    TdtmGerencia gerencia(inst.log(), inst.inst());
    TdtmNFE_grd nfe(inst.log(), inst.inst(), gerencia);
    ASSERT_TRUE(nfe.dtmConectBanco(true));

    desktop::TfrmCreateFile janela(inst.log(), inst.inst(), nfe);
    QStringList mensagens;
    janela.mostraMensagem = [&](const QString& m) { mensagens << m; };
    janela.show();
    EXPECT_EQ(janela.windowTitle(), QStringLiteral("Criação e Alteração de Tabelas"));
    EXPECT_EQ(janela.btnAtualiza()->text(), QStringLiteral("Atualização de Banco de dados"));
    EXPECT_EQ(janela.lblultima()->text(), "96");

    janela.btnAtualiza()->click();
    EXPECT_EQ(mensagens, QStringList{QStringLiteral("Atualizacoes executadas =  097,")});
    EXPECT_EQ(janela.lblultima()->text(), "97");

    mensagens.clear();
    janela.btnAtualiza()->click();
    EXPECT_EQ(mensagens, QStringList{QStringLiteral("Atualizacoes executadas = ")});
}

} // namespace
