// The window while the polling cycle waits on SEFAZ. A real installation (embedded Firebird) with two
// queued invoices, the SEFAZ simulator holding its answer to the first send for 5 s, and the desktop as
// the program builds it (the cycle on its own thread, the window on this one): while the send is held,
// a posted repaint, a click on a tab and a menu action are handled at once. Leaving during the wait lets
// the first invoice be answered and leaves the second queued for the next run. The figures are printed
// and recorded in the test report; with KESTROVA_SCREENSHOTS set, the window is saved during the wait.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QMenu>
#include <QMouseEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "AplicacaoQt.h"
#include "CicloDesktop.h"
#include "Desktop.h"
#include "data/FimDoPrograma.h"
#include "data/InstalacaoTeste.h"
#include "data/TdtmNFE_grd.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "fluxo/AmbienteFluxo.h"
#include "infra/fb/Transaction.h"

using namespace kestrova;
using namespace kestrova::teste;
using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;

namespace {

constexpr auto kAtrasoSefaz = 5000ms;
constexpr auto kLimiteResposta = 100ms;
const char* const kTitulo = "Kestrova de Nota - NFE 4.0";

/// Runs this thread's event loop until the condition holds or the time is up; the condition is
/// looked at every `passo`.
bool esperaAte(const std::function<bool()>& condicao, std::chrono::milliseconds limite,
               std::chrono::milliseconds passo = 1ms) {
    const auto fim = Relogio::now() + limite;
    while (!condicao()) {
        if (Relogio::now() >= fim) return false;
        QEventLoop laco;
        QTimer::singleShot(passo, &laco, &QEventLoop::quit);
        laco.exec();
    }
    return true;
}

/// When the events of a kind reached an object.
class Vigia : public QObject {
public:
    Vigia(QObject& alvo, QEvent::Type tipo) : m_tipo(tipo) { alvo.installEventFilter(this); }
    /// The first such event at or after `desde`.
    std::optional<Relogio::time_point> depois(Relogio::time_point desde) const {
        for (const auto t : m_vistos)
            if (t >= desde) return t;
        return std::nullopt;
    }

protected:
    bool eventFilter(QObject*, QEvent* evento) override {
        if (evento->type() == m_tipo) m_vistos.push_back(Relogio::now());
        return false;
    }

private:
    QEvent::Type m_tipo;
    std::vector<Relogio::time_point> m_vistos;
};

double ms(Relogio::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

class DbCicloDesktop : public AmbienteFluxo {
protected:
    void SetUp() override {
        desktop::teste::aplicacaoQt();
        AmbienteFluxo::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The engine must wait out SEFAZ's delay instead of timing out.
        ASSERT_TRUE(app->nfe().dtmConectBanco(true));
        app->nfe().CnpjCorrente = kCnpjFluxo;
        app->motor().Ini_WriteInteger("WebService", "TimeOut", 30000);
        ASSERT_TRUE(app->nfe().dtmNFECommit());
        // The cycle builds its own core on its own thread.
        app.reset();
    }

    /// The status of the invoice's queue row, as the ERP sees it.
    long long statusFila(long long nNota) {
        fb::Transaction tx(conexaoErp());
        const auto r = tx.queryOne("SELECT status FROM notas_txt WHERE cnpj = ? AND nNota = ?", {kCnpjFluxo, nNota});
        tx.commit();
        return r.at(0).asInt();
    }

    /// The unread answers of the invoice in NOTAS_TXT_RET, read as the ERP reads them.
    std::vector<std::string> respostasErp(long long nNota) {
        fb::Transaction tx(conexaoErp());
        std::vector<std::string> r;
        for (const auto& linha :
             tx.query("SELECT txt_nota FROM notas_txt_ret WHERE cnpj = ? AND nNota = ? AND nSerie = 1 "
                      "AND status = 0",
                      {kCnpjFluxo, nNota}))
            r.push_back(linha.at(0).asText());
        tx.commit();
        return r;
    }

    void registra(const char* nome, Relogio::duration d) {
        std::printf("[ medida  ] %s: %.1f ms\n", nome, ms(d));
        std::fflush(stdout);
        RecordProperty(nome, std::to_string(ms(d)) + " ms");
    }
};

// The cycle serving the companies on its own thread (1) and through its workers (4): the window, the
// activity list and the company grid behave the same.
class DbCicloDesktopTrabalhadores : public DbCicloDesktop, public ::testing::WithParamInterface<int> {};

TEST_P(DbCicloDesktopTrabalhadores, WindowAnswersWhileSefazHoldsTheSendAndLeavingFinishesTheRequestInFlight) {
    m_inst->inst().settings.set("Ciclo", "Trabalhadores", std::to_string(GetParam()));
    m_sim->falha("servico=NfeAutorizacao;acao=atraso;atraso_ms=" + std::to_string(kAtrasoSefaz.count()) +
                 ";vezes=1");
    enfileira(10, 123, 1, pedido("nfe_venda_icms00.txt"));
    enfileira(11, 124, 1, comNumero(pedido("nfe_venda_icms00.txt"), 124));

    const std::string baseSefaz = m_sim->base();
    desktop::CicloDesktop ciclo(m_inst->log(), m_inst->inst(), Papel::Nota,
                                [baseSefaz](Aplicacao& a) { a.motor().BaseWebServices = baseSefaz; });
    ciclo.iniciar();
    desktop::Desktop programa(m_inst->log(), ciclo, kTitulo);
    auto& janela = programa.janela();
    janela.show();
    janela.abas()->setCurrentIndex(0);

    // The three inputs of the measurement, made ready on this thread.
    Vigia pintura(janela, QEvent::Paint);
    std::optional<Relogio::time_point> abaTrocada, restaurada;
    QObject::connect(janela.abas(), &QTabWidget::currentChanged, &janela, [&](int aba) {
        if (aba == 1 && !abaTrocada) abaTrocada = Relogio::now();
    });
    QTabBar* barra = janela.abas()->tabBar();
    const QPointF ponto = barra->tabRect(1).center();
    const QPointF global = barra->mapToGlobal(ponto);
    QAction* restaurar = programa.menu().actions().at(0);
    ASSERT_EQ(restaurar->text(), "Restaurar programa - NFE");
    QObject::connect(restaurar, &QAction::triggered, &janela, [&] { restaurada = Relogio::now(); });

    // Another thread watches SEFAZ and, once the send is held there (the delay rule used up), posts to
    // the window what the window system would: a repaint, a click on the second tab, the menu's
    // "Restaurar programa - NFE". Each is timed from its posting to its handling, so a window held by
    // the request would show the rest of SEFAZ's delay here.
    struct Postagens {
        Relogio::time_point retida, pintura, clique, menu;
    } postadas;
    std::atomic<bool> postou{false}, desistir{false};
    std::thread observador([&] {
        const auto limite = Relogio::now() + 60s;
        while (!desistir && Relogio::now() < limite) {
            if (m_sim->falhas().empty()) {
                postadas.retida = postadas.pintura = Relogio::now();
                QMetaObject::invokeMethod(&janela, [&janela] { janela.update(); }, Qt::QueuedConnection);
                postadas.clique = Relogio::now();
                QCoreApplication::postEvent(barra, new QMouseEvent(QEvent::MouseButtonPress, ponto, global,
                                                                   Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
                QCoreApplication::postEvent(barra, new QMouseEvent(QEvent::MouseButtonRelease, ponto, global,
                                                                   Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
                postadas.menu = Relogio::now();
                QMetaObject::invokeMethod(restaurar, &QAction::trigger, Qt::QueuedConnection);
                postou = true;
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    const bool medido =
        esperaAte([&] { return postou && pintura.depois(postadas.pintura) && abaTrocada && restaurada; }, 60s);
    desistir = true;
    observador.join();
    ASSERT_TRUE(postou) << "the send never reached SEFAZ\n" << vistos();
    ASSERT_TRUE(medido);
    const auto retida = postadas.retida;
    const auto latenciaPintura = *pintura.depois(postadas.pintura) - postadas.pintura;
    const auto latenciaClique = *abaTrocada - postadas.clique;
    const auto latenciaMenu = *restaurada - postadas.menu;

    // The company grid came over from the cycle's thread as well.
    ASSERT_EQ(janela.modeloEmpresas().empresas().size(), 1u);
    EXPECT_EQ(janela.modeloEmpresas().empresas()[0].NOM_EMI, "PADARIA E CONFEITARIA KESTROVA LTDA");
    if (const QByteArray pasta = qgetenv("KESTROVA_SCREENSHOTS"); !pasta.isEmpty()) {
        const char* arquivos[] = {"janela-sefaz-retendo-envio.png", "janela-sefaz-retendo-envio-empresas.png"};
        for (int aba = 0; aba < 2; ++aba) {
            janela.abas()->setCurrentIndex(aba);
            esperaAte([] { return false; }, 50ms);
            EXPECT_TRUE(janela.grab().save(QString::fromUtf8(pasta) + "/" + arquivos[aba]));
        }
    }

    // Leaving while the send is still held.
    bool parou = false;
    QObject::connect(&ciclo, &desktop::CicloDesktop::parado, &janela, [&] { parou = true; });
    const auto saida = Relogio::now();
    EXPECT_TRUE(respostasErp(123).empty()) << "the answer came before the measurement was over";
    EXPECT_LT(saida - retida, kAtrasoSefaz - 1s);
    programa.sair(false);

    registra("repaint_ms", latenciaPintura);
    registra("tab_click_ms", latenciaClique);
    registra("menu_action_ms", latenciaMenu);
    EXPECT_LT(latenciaPintura, kLimiteResposta);
    EXPECT_LT(latenciaClique, kLimiteResposta);
    EXPECT_LT(latenciaMenu, kLimiteResposta);

    // The window keeps answering while the cycle winds down.
    const auto antesPinturaAoSair = Relogio::now();
    janela.update();
    ASSERT_TRUE(esperaAte([&] { return pintura.depois(antesPinturaAoSair).has_value(); }, 30s));
    const auto latenciaAoSair = *pintura.depois(antesPinturaAoSair) - antesPinturaAoSair;
    registra("repaint_while_stopping_ms", latenciaAoSair);
    EXPECT_LT(latenciaAoSair, kLimiteResposta);

    // The cycle stops once SEFAZ has answered and the ERP has its answer; the second invoice was not
    // taken and waits for the next run.
    ASSERT_TRUE(esperaAte([&] { return parou; }, 60s)) << vistos();
    registra("stopped_after_ms", Relogio::now() - retida);
    EXPECT_GE(Relogio::now() - retida, kAtrasoSefaz - 500ms);
    ciclo.aguardar();
    EXPECT_FALSE(ciclo.emAndamento());
    const auto r = respostasErp(123);
    ASSERT_EQ(r.size(), 1u) << vistos();
    EXPECT_EQ(r[0].rfind("Resultado=100\r\nMensagem=", 0), 0u) << r[0];
    EXPECT_TRUE(respostasErp(124).empty());
    EXPECT_EQ(statusFila(124), 0);
    auto& atividades = janela.modeloAtividades();
    ASSERT_EQ(atividades.rowCount(), 1);
    EXPECT_EQ(atividades.data(atividades.index(0, 1), Qt::DisplayRole).toString(), "Processar NFE");
    EXPECT_EQ(atividades.data(atividades.index(0, 4), Qt::DisplayRole).toString(), "123");
}

INSTANTIATE_TEST_SUITE_P(Trabalhadores, DbCicloDesktopTrabalhadores, ::testing::Values(1, 4));

// The core cannot be built (the management database is out of reach): the end of the program reaches
// the caller on its own thread, as it would without the cycle's thread, and that thread is over.
TEST(DbCicloDesktopInicio, AFailedStartIsThrownToTheCallerWithTheCyclesThreadEnded) {
    desktop::teste::aplicacaoQt();
    KESTROVA_FB_TARGET_OR_SKIP(target);
    test::InstalacaoTeste inst(target);
    std::ofstream(inst.home() / "ZVKAplic.ini") << "[IBGERENCIA]\nPATH IB=Q:\\DriveZVK\\\n";
    desktop::CicloDesktop ciclo(inst.log(), inst.inst(), Papel::Nota);
    try {
        ciclo.iniciar();
        FAIL() << "started";
    } catch (const data::FimDoPrograma& e) {
        EXPECT_STREQ(e.what(), "Não foi possivel a conexão ao banco de dados \"Gerencia\"...");
    }
    EXPECT_FALSE(ciclo.emAndamento());
    ciclo.esvaziarAtividades(); // nothing left to take it: ignored
    bool parou = false;
    QObject::connect(&ciclo, &desktop::CicloDesktop::parado, [&] { parou = true; });
    ciclo.parar(false);
    EXPECT_FALSE(parou) << "a cycle that never ran has nothing to report";
}

} // namespace
