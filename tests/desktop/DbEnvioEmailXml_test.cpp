// The accountant delivery from the desktop, as the program builds it (the cycle on its own thread, the
// window on this one) on a real installation with a real SMTP server on loopback: "Envio email XML" on
// the companies tab lays the panel over the window with the company's stored address, the send of the
// chosen month goes out from the cycle's thread and ends with its message; the mail sender window sends
// what its fields say. With KESTROVA_SCREENSHOTS set, the panel and the sender window are saved there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>

#include <chrono>
#include <fstream>
#include <functional>

#include "AplicacaoQt.h"
#include "CicloDesktop.h"
#include "Desktop.h"
#include "PainelEmailXml.h"
#include "TfrmEnviarEmail.h"
#include "data/InstalacaoTeste.h"
#include "data/TdtmNFE_grd.h"
#include "shell/Aplicacao.h"
#include "shell/TfrmPrincipal.h"
#include "pares/SmtpTeste.h"

using namespace kestrova;
using namespace std::chrono_literals;

namespace {

const std::string kCnpj = "12345678000195";

bool esperaAte(const std::function<bool()>& condicao, std::chrono::milliseconds limite) {
    const auto fim = std::chrono::steady_clock::now() + limite;
    while (!condicao()) {
        if (std::chrono::steady_clock::now() >= fim) return false;
        QEventLoop laco;
        QTimer::singleShot(5, &laco, &QEventLoop::quit);
        laco.exec();
    }
    return true;
}

QMessageBox* caixa(QWidget& janela, const char* nome) {
    return janela.findChild<QMessageBox*>(nome);
}

void salva(QWidget& w, const char* nome) {
    const QByteArray pasta = qgetenv("KESTROVA_SCREENSHOTS");
    if (pasta.isEmpty()) return;
    EXPECT_TRUE(w.grab().save(QString::fromUtf8(pasta) + "/" + nome)) << nome;
}

class DbEnvioEmailXml : public ::testing::Test {
protected:
    void SetUp() override {
        desktop::teste::aplicacaoQt();
        std::string why;
        auto t = test::fbTarget(why);
        if (!t) GTEST_SKIP() << why;
        m_inst = std::make_unique<test::InstalacaoTeste>(*t);
        auto& inst = m_inst->inst();
        inst.settings.set("Tempos", "PausaAntesEmail", "0");
        m_smtp.gravaContaContabilidade(inst.settings);
        TdtmGerencia gerencia(m_inst->log(), inst);
        TdtmNFE_grd nfe(m_inst->log(), inst, gerencia);
        ASSERT_TRUE(nfe.dtmConectBanco(true));
        data::AdicionaEmpresa(nfe, {kCnpj, "ALFA COMERCIO DE ALIMENTOS LTDA", "", false});
        nfe.Grava_Valor_Referencia_Sessao(kCnpj, "EMAIL", "EMAILCONTABILIDADE", "contador@alfa.test",
                                          "CAMPO_VALOR");
        ASSERT_TRUE(nfe.dtmNFECommit());
        const auto pasta = inst.home / "NFE" / kCnpj / "ano2024" / "Novembro" / "xml_proc";
        std::filesystem::create_directories(pasta);
        std::ofstream(pasta / "35241112345678000195550010000000011000000017-nfe.xml") << "<nfeProc/>";
    }

    teste::SmtpTeste m_smtp;
    std::unique_ptr<test::InstalacaoTeste> m_inst;
};

TEST_F(DbEnvioEmailXml, PainelEnviaOMesEscolhidoPeloCicloEJanelaDeEnvioMandaOQueMostra) {
    // The panel serves every role; the invoice role has no hourly check to interfere.
    // Nor is the fiscal engine part of it: the re-initialisation does not configure it or ask SEFAZ.
    desktop::CicloDesktop ciclo(m_inst->log(), m_inst->inst(), Papel::Nota,
                                [](Aplicacao& a) { a.principal().motor = {}; });
    ciclo.iniciar();
    desktop::Desktop programa(m_inst->log(), ciclo, "Kestrova de Nota - NFE 4.0");
    auto& janela = programa.janela();
    janela.show();
    janela.abas()->setCurrentIndex(1);
    ASSERT_TRUE(esperaAte([&] { return !janela.modeloEmpresas().empresas().empty(); }, 30s));

    // "Envio email XML": the panel covers the window, January and this year, the stored address.
    janela.btnEnvioEmail()->click();
    auto* painel = janela.pnlEmail();
    ASSERT_TRUE(painel->isVisible());
    EXPECT_EQ(painel->geometry(), janela.rect());
    EXPECT_EQ(painel->lstMes()->count(), 12);
    EXPECT_EQ(painel->lstMes()->item(0)->text(), "01 - Janeiro");
    EXPECT_EQ(painel->lstMes()->item(2)->text(), "03 - Março");
    EXPECT_EQ(painel->lstMes()->item(11)->text(), "12 - Dezembro");
    EXPECT_EQ(painel->lstMes()->currentRow(), 0);
    EXPECT_EQ(painel->edtAno()->value(), QDate::currentDate().year());
    EXPECT_EQ(painel->lblEmpresa()->text(), QString::fromStdString(kCnpj + " - ALFA COMERCIO DE ALIMENTOS LTDA"));
    EXPECT_EQ(painel->btnEmail2()->text(), "Envio email XML");
    EXPECT_EQ(painel->btnCancelemail()->text(), "Cancelar");
    ASSERT_TRUE(esperaAte([&] { return painel->edtEmail()->text() == "contador@alfa.test"; }, 30s));
    salva(janela, "envio-email-xml-painel.png");

    // "Cancelar" only hides it; none selected means December.
    painel->btnCancelemail()->click();
    EXPECT_FALSE(painel->isVisible());
    janela.btnEnvioEmail()->click();
    painel->lstMes()->setCurrentRow(-1);
    EXPECT_EQ(painel->mesEscolhido(), 12u);
    ASSERT_TRUE(esperaAte([&] { return painel->edtEmail()->text() == "contador@alfa.test"; }, 30s));

    // November 2024 to the address typed: NFC-e has nothing, NF-e goes as one message.
    painel->lstMes()->setCurrentRow(10);
    painel->edtAno()->setValue(2024);
    painel->edtEmail()->setText("outro@alfa.test");
    painel->btnEmail2()->click();
    EXPECT_FALSE(painel->btnEmail2()->isEnabled()); // the send runs on the cycle's thread
    ASSERT_TRUE(esperaAte([&] { return caixa(janela, "mensagemEnvioXml") != nullptr; }, 60s));
    EXPECT_EQ(caixa(janela, "mensagemEnvioXml")->text(), desktop::PainelEmailXml::kEnvioOk);
    EXPECT_FALSE(painel->isVisible());
    const auto recebidas = m_smtp.esperaMensagens(1);
    EXPECT_EQ(recebidas[0].para, "outro@alfa.test");
    EXPECT_EQ(recebidas[0].assunto, "Arquivo XML NFE Novembro 2024");
    EXPECT_EQ(recebidas[0].anexos.count("12345678000195_2024_Nov_NFE.zip"), 1u);
    caixa(janela, "mensagemEnvioXml")->close();

    // The sender window: caption, labels, only the recipients editable; "&Enviar" sends what it shows.
    desktop::TfrmEnviarEmail envio(programa.envioEmail());
    envio.mostra({"ALFA COMERCIO DE ALIMENTOS LTDA - Alfa", "um@alfa.test;dois@alfa.test", "Teste de envio", "",
                  "Mensagem de teste", true, false});
    envio.show();
    EXPECT_EQ(envio.windowTitle(), "Envio de eMail");
    for (const char* rotulo : {"Destinatários:", "Assunto:", "Anexos:"}) {
        bool achou = false;
        for (auto* l : envio.findChildren<QLabel*>())
            achou = achou || l->text() == rotulo;
        EXPECT_TRUE(achou) << rotulo;
    }
    EXPECT_EQ(envio.btnEnviar()->text(), "&Enviar");
    EXPECT_FALSE(envio.edtPara()->isReadOnly());
    for (auto* campo : {envio.edtNome(), envio.edtAssunto(), envio.edtAnexo()})
        EXPECT_TRUE(campo->isReadOnly());
    EXPECT_TRUE(envio.memoMensagem()->isReadOnly());
    salva(envio, "envio-de-email.png");
    envio.edtPara()->setText("tres@alfa.test");
    envio.btnEnviar()->click();
    ASSERT_TRUE(esperaAte([&] { return caixa(envio, "mensagemEnvioOk") != nullptr; }, 60s));
    EXPECT_EQ(caixa(envio, "mensagemEnvioOk")->text(), "Envio OK");
    const auto todas = m_smtp.esperaMensagens(2);
    EXPECT_EQ(todas[1].para, "tres@alfa.test");
    EXPECT_EQ(todas[1].assunto, "Teste de envio");
    EXPECT_EQ(todas[1].corpo.substr(0, 17), "Mensagem de teste");
    EXPECT_EQ(m_smtp.mensagens().size(), 2u);

    programa.sair(false);
    ciclo.aguardar();
}

} // namespace
