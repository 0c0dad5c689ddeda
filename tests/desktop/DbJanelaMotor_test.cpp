// The engine window on a real installation and the SEFAZ simulator: the panel's buttons ask their
// inputs, run the operation off the window's thread with the buttons disabled meanwhile, and show the
// answer; the purge page asks, reports and finishes. With KESTROVA_SCREENSHOTS set, each page of the
// window is saved there as a PNG.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateEdit>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <deque>
#include <fstream>
#include <thread>

#include "AplicacaoQt.h"
#include "CicloDesktop.h"
#include "Desktop.h"
#include "JanelaMotor.h"
#include "PainelTestes.h"
#include "data/TdtmNFE_grd.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "fluxo/AmbienteFluxo.h"
#include "platform/Installation.h"
#include "shell/AberturaPainel.h"
#include "shell/Aplicacao.h"
#include "shell/SessaoManutencao.h"
#include "shell/TfrmPrincipal.h"
#include "util/frmfunczvk.h"

using namespace kestrova;
using namespace kestrova::teste;

namespace {

// Each case pairs a filter written as description|pattern pairs with the Qt filter expected from
// it: pairs joined by ";;", patterns split on ";" and joined by spaces, each upper-case pattern
// followed by its lower-case copy, "*.*" turned into "*", and text with no pattern part giving an
// empty string.
TEST(PainelTestes, FiltroQtSemCaixa) {
    struct Caso {
        QString vcl, qt;
    } casos[] = {
        {"Arquivos NFE (*-nfe.XML)|*-nfe.XML|Arquivos XML (*.XML)|*.XML|Todos os Arquivos (*.*)|*.*",
         "Arquivos NFE (*-nfe.XML *-nfe.xml);;Arquivos XML (*.XML *.xml);;Todos os Arquivos (*)"},
        {"Arquivos TXT/XML (*.TXT;*.XML)|*.TXT;*.XML", "Arquivos TXT/XML (*.TXT *.txt *.XML *.xml)"},
        {"Sem padrão", ""},
    };
    for (const auto& c : casos) {
        // Names the input filter in any failure, since the three cases share one loop.
        SCOPED_TRACE(c.vcl.toStdString());
        EXPECT_EQ(desktop::FiltroQtSemCaixa(c.vcl), c.qt);
    }
}

// Saves only when KESTROVA_SCREENSHOTS is set; a failed save ends this helper, not the calling
// test.
void salva(QWidget& w, const QString& nome) {
    const QByteArray pasta = qgetenv("KESTROVA_SCREENSHOTS");
    if (pasta.isEmpty()) return;
    ASSERT_TRUE(w.grab().save(QString::fromUtf8(pasta) + "/" + nome)) << nome.toStdString();
}

// Builds a real installation with the company's issuer data in the engine settings, opens a
// maintenance session prepared for the test panel and aimed at the SEFAZ simulator, and shows the
// engine window with every dialog of its panel replaced by a scripted answer that is also
// recorded.
class DbJanelaMotor : public AmbienteFluxo {
protected:
    void SetUp() override {
        desktop::teste::aplicacaoQt();
        AmbienteFluxo::SetUp();
        // The base environment may have skipped or failed; nothing below may touch `app` then.
        if (IsSkipped() || HasFatalFailure()) return;
        {
            auto& nfe = app->nfe();
            ASSERT_TRUE(nfe.dtmConectBanco(true));
            nfe.CnpjCorrente = kCnpjFluxo;
            // Writes the issuer fields into the engine's "Emitente" section and commits them
            // before the session is opened.
            for (const auto& [chave, v] : std::vector<std::pair<std::string, std::string>>{
                     {"CNPJ", kCnpjFluxo}, {"IE", "111111111111"}, {"RazaoSocial", "PADARIA E CONFEITARIA KESTROVA LTDA"},
                     {"Logradouro", "RUA DAS FLORES"}, {"Numero", "100"}, {"Bairro", "CENTRO"},
                     {"CodCidade", "3550308"}, {"Cidade", "SAO PAULO"}, {"UF", "SP"}, {"CEP", "01001000"}})
                app->motor().Ini_WriteString("Emitente", chave, v);
            ASSERT_TRUE(nfe.dtmNFECommit());
        }
        m_sessao = std::make_unique<SessaoManutencao>(m_inst->log(), m_inst->inst(), "Kestrova de Nota - NFE 4.0");
        PreparaPainelTestes(*m_sessao, kCnpjFluxo);
        // Without this the panel's operations would not reach the simulator.
        m_sessao->motor().BaseWebServices = m_sim->base();
        m_janela = std::make_unique<desktop::JanelaMotor>(*m_sessao);
        auto* p = m_janela->painel();
        // Answers each text box from m_entradas in order and records its label; an empty queue
        // answers nullopt, which the panel takes as a cancelled box. With {"901", ""} the invoice
        // number gets 901 and the lot number gets an empty text.
        p->pedeTexto = [this](const QString&, const QString& rotulo, const QString&) -> std::optional<QString> {
            m_rotulos << rotulo;
            if (m_entradas.empty()) return std::nullopt;
            const QString t = m_entradas.front();
            m_entradas.pop_front();
            return t;
        };
        // Every file dialog is cancelled.
        p->pedeArquivo = [](const QString&, const QString&) -> std::optional<QString> { return std::nullopt; };
        // Records each question and always confirms it.
        p->confirma = [this](const QString& pergunta) {
            m_perguntas << pergunta;
            return true;
        };
        p->mostraMensagem = [this](const QString& m) { m_mensagens << m; };
        m_janela->show();
    }

    // Destroys the window before the session it was built on, and both before the environment's
    // own teardown.
    void TearDown() override {
        m_janela.reset();
        m_sessao.reset();
        AmbienteFluxo::TearDown();
    }

    /// Clicks and waits (at most 30 s) for the panel to say it is done; the buttons are off meanwhile.
    void clica(QPushButton* b) {
        ASSERT_NE(b, nullptr);
        auto* p = m_janela->painel();
        // The loop ends on the panel's concluido or after 30 s; on a timeout the ocupado check
        // below fails.
        QEventLoop laco;
        QObject::connect(p, &desktop::PainelTestes::concluido, &laco, &QEventLoop::quit);
        QTimer::singleShot(30000, &laco, &QEventLoop::quit);
        b->click();
        // An operation cancelled or rejected at its inputs never makes the panel busy, so no
        // concluido is awaited.
        if (!p->ocupado()) return; // cancelled before anything ran
        // btnStatusNFe stands for the panel's buttons, which are disabled while an operation runs.
        EXPECT_FALSE(p->botao("btnStatusNFe")->isEnabled());
        laco.exec();
        EXPECT_FALSE(p->ocupado());
        EXPECT_TRUE(p->botao("btnStatusNFe")->isEnabled());
    }

    std::unique_ptr<SessaoManutencao> m_sessao;
    std::unique_ptr<desktop::JanelaMotor> m_janela;
    std::deque<QString> m_entradas;
    QStringList m_rotulos, m_perguntas, m_mensagens;
};

TEST_F(DbJanelaMotor, BotoesPedemExecutamEMostram) {
    auto* p = m_janela->painel();
    EXPECT_EQ(m_janela->windowTitle(), "Componente NFe - Motor");

    // The simulator's status answer must appear in the text box and fill the tree.
    clica(p->botao("btnStatusNFe"));
    EXPECT_TRUE(p->memoDados()->toPlainText().contains("cStat: 107")) << p->memoDados()->toPlainText().toStdString();
    EXPECT_GT(p->arvore()->topLevelItemCount(), 0);
    salva(*m_janela, "motor-painel-nfe.png");

    // Number 901 is accepted and the empty lot number is rejected with a message, so nothing runs.
    m_entradas = {"901", ""};
    clica(p->botao("btnCriarEnviarNFe"));
    EXPECT_EQ(m_rotulos, (QStringList{"Numero da Nota", "Numero do Lote"}));
    EXPECT_EQ(m_mensagens, QStringList{"Número do Lote inválido."});

    // A cancelled box ends the operation: nothing runs.
    m_rotulos.clear();
    // With the queue empty the first box is cancelled; the message count stays at the one from the
    // previous step.
    m_entradas = {};
    clica(p->botao("btnConsultarChave"));
    EXPECT_EQ(m_rotulos, QStringList{"Chave da NF-e:"});
    EXPECT_EQ(m_mensagens.size(), 1);

    p->textoHash()->setPlainText("abc");
    p->chkAssinar()->setChecked(false);
    // With signing off the panel shows the plain SHA-256 digest of "abc".
    clica(p->botao("btnSha256"));
    EXPECT_TRUE(p->memoDados()->toPlainText().contains(
        "SHA256: ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));

    const char* paginas[] = {"motor-painel-nfe.png", "motor-painel-nfce.png", "motor-painel-eventos.png",
                             "motor-painel-servicos.png", "motor-painel-certificado.png"};
    // Starts at page 1 because page 0 was saved above; file names line up with page indexes.
    for (int i = 1; i < p->paginas()->count(); ++i) {
        p->paginas()->setCurrentIndex(i);
        salva(*m_janela, paginas[i]);
    }
    // Page 1 of the window is the purge page; both tab widgets go back to their first page
    // afterwards.
    m_janela->paginas()->setCurrentIndex(1);
    salva(*m_janela, "motor-excluir-docs.png");
    m_janela->paginas()->setCurrentIndex(0);
    p->paginas()->setCurrentIndex(0);
}

TEST_F(DbJanelaMotor, ExclusaoPelaJanela) {
    // The date is shown as 03/02/2001 in the first question; no document is older, so the second
    // question counts 0.
    m_janela->dataExclusao()->setDate(QDate(2001, 2, 3));
    clica(m_janela->btnEliminar());
    EXPECT_EQ(m_perguntas, (QStringList{"Eliminar documentos com data menor que: 03/02/2001", "Eliminar 0 documentos"}));
    // Lets pending events reach the report text box before it is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(m_janela->textoExclusao()->toPlainText(), "Total: 0\nFinal: 0");
    EXPECT_EQ(m_mensagens, QStringList{"Ok - finalizado"});
    EXPECT_TRUE(m_janela->btnEliminar()->isEnabled());
}

// "Painel de testes" of the main window: nothing opens on a cancelled or wrong password; the day's code
// opens the engine window for the grid's company, configured on a session of its own.
TEST_F(DbJanelaMotor, BotaoDoPainelPedeASenhaDoDia) {
    // Appends the key the day's password is derived from.
    std::ofstream(m_inst->inst().settingsPath(), std::ios::app) << "\n[Manutencao]\nChaveSenhaDia=chave-do-teste\n";
    // The core's engine is emptied so the cycle's start neither configures it nor asks SEFAZ.
    desktop::CicloDesktop ciclo(m_inst->log(), m_inst->inst(), Papel::Nota,
                                [](Aplicacao& a) { a.principal().motor = {}; });
    ciclo.iniciar();
    desktop::Desktop programa(m_inst->log(), ciclo, "Kestrova de Nota - NFE 4.0", m_inst->inst().home);
    auto& principal = programa.janela();
    EXPECT_TRUE(principal.btnTestes()->isEnabled());
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls for up to 30 s, handling events so the grid fed from the cycle's thread gets its
    // company.
    while (principal.modeloEmpresas().empresas().empty() && std::chrono::steady_clock::now() < limite) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(principal.modeloEmpresas().empresas().empty());

    QStringList perguntas;
    QString resposta;
    // Records each question and answers whatever `resposta` holds at the time.
    programa.pedeSenha = [&](const QString& pergunta) {
        perguntas << pergunta;
        return resposta;
    };
    QStringList avisos;
    programa.avisaPainel = [&](const QString& t) { avisos << t; };
    int abertas = 0;
    QString empresa;
    // Receives the dialog instead of showing it and reads the CNPJ found under "Emitente" in its
    // configuration tree.
    programa.mostraJanela = [&](QDialog& dialogo) {
        ++abertas;
        auto* janela = dynamic_cast<desktop::JanelaMotor*>(&dialogo);
        ASSERT_NE(janela, nullptr);
        EXPECT_EQ(janela->windowTitle(), "Componente NFe - Motor");
        const auto achados = janela->configuracoes()->findItems("CNPJ", Qt::MatchExactly | Qt::MatchRecursive);
        for (auto* item : achados)
            if (item->parent() && item->parent()->text(0) == "Emitente") empresa = item->text(1);
    };
    const std::string hoje = SenhaDoDia(DataHora::agora(), platform::Installation::open(m_inst->inst().home));
    ASSERT_EQ(hoje.size(), 10u);
    // A cancelled box answers empty.
    for (const QString& r : {QString(), QString("0"), " " + QString::fromStdString(hoje)}) {
        resposta = r;
        principal.btnTestes()->click();
    }
    EXPECT_EQ(abertas, 0);
    resposta = QString::fromStdString(hoje);
    principal.btnTestes()->click();
    EXPECT_EQ(abertas, 1) << avisos.join("\n").toStdString();
    EXPECT_TRUE(avisos.isEmpty());
    EXPECT_EQ(empresa, QString::fromStdString(kCnpjFluxo));
    // Three refused tries plus the accepted one; the first question is the day's question.
    ASSERT_EQ(perguntas.size(), 4);
    EXPECT_EQ(perguntas[0], QString::fromStdString(PerguntaSenhaDoDia(DataHora::agora())));
    // Waits for the cycle's thread to end before the test's objects go out of scope.
    programa.sair(false);
    ciclo.aguardar();
}

} // namespace
