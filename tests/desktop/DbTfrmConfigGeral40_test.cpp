// The two configuration windows on a real installation, through a maintenance session of their own:
// a setting edited in the component window and saved is in the settings store and in the next
// configuration load of another engine; a typed secret is stored sealed and never shown again; the
// general window writes its keys and fills the mail account from the installation. With
// KESTROVA_SCREENSHOTS set, every page of both windows is saved there.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

#include <QEventLoop>
#include <QTimer>

#include <chrono>

#include "AplicacaoQt.h"
#include "CicloDesktop.h"
#include "Desktop.h"
#include "PainelTestes.h"
#include "TfrmConfigGeral.h"
#include "TfrmConfigGeral40.h"
#include "data/Instalacao.h"
#include "data/InstalacaoTeste.h"
#include "data/TdtmGerencia.h"
#include "data/TdtmNFE_grd.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "infra/crypto/SecretBox.h"
#include "platform/Tempos.h"
#include "shell/Aplicacao.h"
#include "shell/Papeis.h"
#include "shell/SessaoManutencao.h"
#include "shell/TfrmPrincipal.h"
#include "util/frmfunczvk.h"

using namespace kestrova;

namespace {

// Digits-only form of the company number. The stored-value lookups take this form, while empresa()
// and the first LerConfiguracao call are given the punctuated form of the same number.
const std::string kCnpj = "11222333000181";
// Title shared by the maintenance session and the engine built later, so both run under the same
// program title.
const char* const kTitulo = "Kestrova de Nota - NFE 4.0";

// Saves a grab of the widget into the folder named by KESTROVA_SCREENSHOTS and returns at once
// when the variable is unset, so ordinary runs write nothing. A failed ASSERT here ends only this
// helper, not the calling test.
void salva(QWidget& w, const QString& nome) {
    const QByteArray pasta = qgetenv("KESTROVA_SCREENSHOTS");
    if (pasta.isEmpty()) return;
    ASSERT_TRUE(w.grab().save(QString::fromUtf8(pasta) + "/" + nome)) << nome.toStdString();
}

// What typing into a field does: the text, and the edit signal a program change does not send.
void digita(QLineEdit* campo, const QString& texto) {
    ASSERT_NE(campo, nullptr);
    campo->setText(texto);
    emit campo->textEdited(texto);
}

// Finds a child widget by object name and type. It uses EXPECT rather than ASSERT because gtest's
// ASSERT macros need a void function, so a missing name is reported and the test carries on.
template <class W>
W* controle(QWidget& janela, const char* nome) {
    auto* w = janela.findChild<W*>(nome);
    EXPECT_NE(w, nullptr) << nome;
    return w;
}

// Each test gets a fresh test installation and its own connected maintenance session. When no
// database target is available, the whole test is skipped with the reason fbTarget gives.
class DbConfiguracao : public ::testing::Test {
protected:
    void SetUp() override {
        // A Qt application object has to exist before any window below is built.
        desktop::teste::aplicacaoQt();
        std::string porque;
        auto alvo = test::fbTarget(porque);
        if (!alvo) GTEST_SKIP() << porque;
        m_inst = std::make_unique<test::InstalacaoTeste>(*alvo);
        m_sessao = std::make_unique<SessaoManutencao>(m_inst->log(), m_inst->inst(), kTitulo);
        // Without a connection nothing below can load or save, so the test stops here.
        ASSERT_TRUE(m_sessao->conecta());
        m_sessao->empresa("11.222.333/0001-81");
    }
    // Reads one stored value for company kCnpj from the section, key and column given. Values come
    // back as text, so a spin box set to 12340 compares as "12340".
    std::string guardado(const char* secao, const char* chave, const char* coluna = "CAMPO_VALOR") {
        return m_sessao->nfe().Busca_Valor_Referencia_Sessao(kCnpj, secao, chave, coluna);
    }

    // Members are destroyed in reverse order, so m_sessao goes before m_inst, whose log and
    // installation it was built from.
    std::unique_ptr<test::InstalacaoTeste> m_inst;
    std::unique_ptr<SessaoManutencao> m_sessao;
};

TEST_F(DbConfiguracao, ComponentWindowSavesWhatTheNextConfigurationLoadReads) {
    {
        // The window lives in this block so it is gone before the stored values are read back.
        desktop::TfrmConfigGeral40 janela(*m_sessao);
        QStringList mensagens;
        // Messages are collected instead of shown; the empty list checked after saving proves the
        // save raised none.
        janela.mostraMensagem = [&](const QString& m) { mensagens << m; };
        janela.show();
        EXPECT_EQ(janela.windowTitle(), QString::fromUtf8("Componente NFe - Configuração"));
        // The values a fresh installation shows: margin 0.75 and UF SP.
        EXPECT_EQ(controle<QDoubleSpinBox>(janela, "DANFE/margemDir")->value(), 0.75);
        EXPECT_EQ(controle<QComboBox>(janela, "WebService/UF")->currentText(), "SP");

        controle<QSpinBox>(janela, "WebService/TimeOut")->setValue(12340);
        controle<QComboBox>(janela, "WebService/UF")->setCurrentText("RS");
        controle<QDoubleSpinBox>(janela, "DANFE/margemSup")->setValue(1.5);
        controle<QLineEdit>(janela, "Email/EmailContabilidade")->setText("contador@escritorio.example");
        digita(controle<QLineEdit>(janela, "Certificado/Senha"), "senha-do-pfx");
        // As the two checks below show, this button sets the HTTP library to httpOpenSSL and ticks
        // TLS 1.2.
        controle<QPushButton>(janela, "Ativa OpenSSL")->click();
        EXPECT_EQ(controle<QComboBox>(janela, "Certificado/HttpLib")->currentText(), "httpOpenSSL");
        EXPECT_TRUE(controle<QCheckBox>(janela, "WebService/TLS 1.2")->isChecked());

        // Saving closes the dialog as accepted; any message it sent would fail the check after.
        janela.btnSalvar()->click();
        EXPECT_EQ(janela.result(), QDialog::Accepted);
        EXPECT_TRUE(mensagens.isEmpty()) << mensagens.join("; ").toStdString();
    }
    EXPECT_EQ(guardado("WebService", "TimeOut"), "12340");
    EXPECT_EQ(guardado("WebService", "UF"), "RS");
    // The margin is stored scaled by a hundred: 1.5 typed becomes "150", and the engine reads it
    // back as 1.5.
    EXPECT_EQ(guardado("DANFE", "margemSup"), "150");
    // The library choice httpOpenSSL is stored as its number, 3, which is also what the engine's
    // SSLHttpLib holds.
    EXPECT_EQ(guardado("Certificado", "HttpLib"), "3");
    // The typed password is stored sealed, not as typed; the engine opens it back to the original
    // text.
    EXPECT_TRUE(crypto::SecretBox::isSealed(guardado("Certificado", "Senha")));

    // Another engine, on its own connection: what was committed is what it loads.
    TdtmGerencia gerencia(m_inst->log(), m_inst->inst());
    TdtmNFE_grd nfe(m_inst->log(), m_inst->inst(), gerencia);
    // The second engine only reads configuration after its own database connection succeeds.
    ASSERT_TRUE(nfe.dtmConectBanco(true));
    // Zeroed timings, so nothing in the engine waits.
    const auto tempos = platform::Tempos::zerados();
    TFrmNfe_Nfce_Motor40 motor(m_inst->log(), m_inst->inst(), nfe, tempos, kTitulo);
    motor.LerConfiguracao("11.222.333/0001-81", "", {}, {});
    const ConfiguracaoMotor& c = motor.Configuracao();
    EXPECT_EQ(c.TimeOut, 12340);
    EXPECT_EQ(c.UF, "RS");
    EXPECT_DOUBLE_EQ(c.MargemSuperior, 1.5);
    EXPECT_EQ(c.SSLHttpLib, 3);
    EXPECT_EQ(c.Senha, "senha-do-pfx");

    // Reopened: the secret is kept but never shown; saving without touching it keeps it.
    desktop::TfrmConfigGeral40 outra(*m_sessao);
    outra.show();
    // On reopening, the password field is empty and masked, and the placeholder is all that tells
    // a secret is kept.
    auto* senha = controle<QLineEdit>(outra, "Certificado/Senha");
    EXPECT_TRUE(senha->text().isEmpty());
    EXPECT_FALSE(senha->placeholderText().isEmpty());
    EXPECT_EQ(senha->echoMode(), QLineEdit::Password);
    EXPECT_EQ(controle<QLineEdit>(outra, "Email/EmailContabilidade")->text(), "contador@escritorio.example");
    // No textEdited is sent to the empty password field, so this save keeps the sealed value
    // already stored, as the reload below shows.
    outra.btnSalvar()->click();
    // Here the bare digits are given where the first load used the punctuated number; both reach
    // the same stored configuration.
    motor.LerConfiguracao(kCnpj, "", {}, {});
    EXPECT_EQ(motor.Configuracao().Senha, "senha-do-pfx");
}

TEST_F(DbConfiguracao, GeneralWindowWritesItsKeysAndFillsTheDefaultAccount) {
    auto& ini = m_inst->inst().settings;
    // The default mail account is seeded in the installation settings, with its password sealed by
    // the key file under the installation home, created there if absent.
    ini.set("EmailPadrao", "Host", "smtp.padrao.example");
    ini.set("EmailPadrao", "Usuario", "nfe@padrao.example");
    ini.set("EmailPadrao", "Senha",
            crypto::SecretBox::loadOrCreate(crypto::SecretBox::defaultKeyFile(m_inst->inst().home)).seal("pw-padrao"));
    // Port 25 is stored first so the test can see both that the window loads it and that the
    // default button replaces it with 587.
    m_sessao->nfe().Grava_Valor_Referencia(kCnpj, "edtSmtpPort", "25");

    desktop::TfrmConfigGeral janela(*m_sessao, "11.222.333/0001-81", {});
    QStringList perguntas;
    // Every confirmation is answered yes and recorded, so the test can check the one question the
    // default button asks.
    janela.confirma = [&](const QString& p) {
        perguntas << p;
        return true;
    };
    janela.show();
    EXPECT_EQ(janela.windowTitle(), QString::fromUtf8("Configurações Gerais do Sistema"));
    EXPECT_TRUE(janela.lblCertificado()->text().startsWith(QString::fromUtf8("Informe o número de série")));
    EXPECT_FALSE(controle<QLineEdit>(janela, "edtCaminho")->isVisible());
    EXPECT_EQ(controle<QLineEdit>(janela, "edtSmtpPort")->text(), "25");
    EXPECT_TRUE(controle<QCheckBox>(janela, "chkOpenDanfe")->isChecked());

    // After the confirmation, host, port and user come from the default account. The password
    // field stays empty, yet after confirming, the stored password opens to the default account's
    // one.
    controle<QPushButton>(janela, "btnDadosDefault")->click();
    EXPECT_EQ(perguntas, QStringList{"Carregar dados default ZVK ?"});
    EXPECT_EQ(controle<QLineEdit>(janela, "edtSmtpHost")->text(), "smtp.padrao.example");
    EXPECT_EQ(controle<QLineEdit>(janela, "edtSmtpPort")->text(), "587");
    EXPECT_EQ(controle<QLineEdit>(janela, "edtSmtpEmail")->text(), "nfe@padrao.example");
    EXPECT_TRUE(controle<QLineEdit>(janela, "edtSmtpPass")->text().isEmpty());
    controle<QCheckBox>(janela, "chkOpenDanfe")->setChecked(false);

    janela.btnConfirmar()->click();
    EXPECT_EQ(janela.result(), QDialog::Accepted);
    auto& nfe = m_sessao->nfe();
    EXPECT_EQ(nfe.Busca_Valor_Referencia(kCnpj, "edtSmtpHost"), "smtp.padrao.example");
    EXPECT_EQ(nfe.Busca_Valor_Referencia(kCnpj, "chkOpenDanfe"), "1");
    // The stored mail password is sealed with the same key file the settings used, so opening it
    // gives the seeded password.
    const std::string senha = nfe.Busca_Valor_Referencia(kCnpj, "edtSmtpPass");
    ASSERT_TRUE(crypto::SecretBox::isSealed(senha));
    EXPECT_EQ(crypto::SecretBox::load(crypto::SecretBox::defaultKeyFile(m_inst->inst().home)).open(senha), "pw-padrao");
}

// From the main window: the selected company's configuration after the password of the day; a wrong
// password opens nothing and says nothing.
TEST_F(DbConfiguracao, MainWindowOpensThemBehindThePasswordOfTheDay) {
    auto& inst = m_inst->inst();
    // The key behind the password of the day is set and saved to the settings file, so the value
    // is on disk as well as in memory.
    inst.settings.set("Manutencao", "ChaveSenhaDia", "chave-de-teste-0123456789");
    inst.settings.save(inst.settingsPath());
    // The company is added and committed so the main window's company list has a row once it
    // loads.
    data::AdicionaEmpresa(m_sessao->nfe(), {kCnpj, "ALFA COMERCIO DE ALIMENTOS LTDA", "", false});
    ASSERT_TRUE(m_sessao->nfe().dtmNFECommit());
    // The expected password is derived from the same installation; an empty one would make the
    // cases below meaningless.
    const std::string senha = SenhaDoDia(inst);
    ASSERT_FALSE(senha.empty());

    // The hook given to the cycle resets principal().motor to an empty value before the desktop is
    // built on it.
    desktop::CicloDesktop ciclo(m_inst->log(), inst, Papel::Nota, [](Aplicacao& a) { a.principal().motor = {}; });
    ciclo.iniciar();
    desktop::Desktop programa(m_inst->log(), ciclo, kTitulo, inst.home);
    auto& janela = programa.janela();
    // The company list fills only while Qt events run. Each pass spins a local event loop for 5
    // ms, and the 30 s limit keeps a load that never ends from hanging the test.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (janela.modeloEmpresas().empresas().empty() && std::chrono::steady_clock::now() < limite) {
        QEventLoop laco;
        QTimer::singleShot(5, &laco, &QEventLoop::quit);
        laco.exec();
    }
    ASSERT_FALSE(janela.modeloEmpresas().empresas().empty());
    EXPECT_TRUE(janela.btnConfigNFe()->isEnabled());

    QString resposta, pergunta;
    // The password prompt is recorded and answered with whatever the current case sets.
    programa.pedeSenha = [&](const QString& p) {
        pergunta = p;
        return resposta;
    };
    QStringList abertas;
    // Windows are recorded instead of run. The component window is also shown, so its loaded model
    // and its test panel can be checked.
    programa.mostraJanela = [&](QDialog& d) {
        abertas << d.windowTitle();
        if (auto* c = qobject_cast<desktop::TfrmConfigGeral40*>(&d)) {
            d.show();
            EXPECT_EQ(c->modelo().v.UF, "SP");
            // Its right half is the test panel; while one of its operations runs, nothing is saved.
            auto* painel = c->findChild<desktop::PainelTestes*>();
            ASSERT_NE(painel, nullptr);
            // While the panel reports itself busy, Salvar is disabled; it is enabled again once
            // the panel is idle.
            emit painel->ocupacao(true);
            EXPECT_FALSE(c->btnSalvar()->isEnabled());
            emit painel->ocupacao(false);
            EXPECT_TRUE(c->btnSalvar()->isEnabled());
        }
    };
    // A wrong password and an empty answer open nothing. The right password opens the component
    // window when componente is true and the general window otherwise.
    const struct {
        QString resposta;
        bool componente;
        const char* titulo; // nullptr: nothing opens
    } casos[] = {{"0000", true, nullptr},
                 {"", false, nullptr},
                 {QString::fromStdString(senha), true, "Componente NFe - Configuração"},
                 {QString::fromStdString(senha), false, "Configurações Gerais do Sistema"}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.resposta.toStdString());
        // The list is cleared per case, so a window opened by an earlier case cannot satisfy a
        // later check.
        abertas.clear();
        resposta = c.resposta;
        programa.abreConfiguracao(c.componente);
        EXPECT_TRUE(pergunta.startsWith("Informe a senha do dia: ")) << pergunta.toStdString();
        EXPECT_EQ(abertas, c.titulo ? QStringList{QString::fromUtf8(c.titulo)} : QStringList{});
    }
}

TEST_F(DbConfiguracao, Screenshots) {
    if (qEnvironmentVariableIsEmpty("KESTROVA_SCREENSHOTS")) GTEST_SKIP() << "KESTROVA_SCREENSHOTS not set";
    // The emitter data and password are written to both stores, the reference values and the
    // engine's INI, so the pages are captured filled in.
    m_sessao->nfe().Grava_Valor_Referencia(kCnpj, "edtEmitRazao", "ALFA COMERCIO DE ALIMENTOS LTDA");
    m_sessao->nfe().Grava_Valor_Referencia(kCnpj, "edtEmitCNPJ", kCnpj);
    m_sessao->nfe().Grava_Valor_Referencia(kCnpj, "edtSenha", "senha");
    m_sessao->motor().Ini_WriteString("Emitente", "RazaoSocial", "ALFA COMERCIO DE ALIMENTOS LTDA");
    m_sessao->motor().Ini_WriteString("Emitente", "CNPJ", kCnpj);
    m_sessao->motor().Ini_WriteSecret("Certificado", "Senha", "senha");
    {
        // The general window is destroyed before the component window is built.
        desktop::TfrmConfigGeral janela(*m_sessao, kCnpj, {});
        janela.show();
        for (int i = 0; i < janela.abas()->count(); ++i) {
            janela.abas()->setCurrentIndex(i);
            salva(janela, QString("config-geral-%1.png").arg(i + 1));
        }
    }
    desktop::TfrmConfigGeral40 janela(*m_sessao);
    // The panel is created with the window as its Qt parent, so it is deleted with the window.
    janela.painelDireito(new desktop::PainelTestes(*m_sessao, &janela));
    janela.show();
    // Tab i is saved as config-componente-(i+1).png, so the numbering starts at 1.
    for (int i = 0; i < janela.abas()->count(); ++i) {
        janela.abas()->setCurrentIndex(i);
        salva(janela, QString("config-componente-%1.png").arg(i + 1));
    }
}

} // namespace
