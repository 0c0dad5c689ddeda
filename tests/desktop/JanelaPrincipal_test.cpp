// The desktop windows under the offscreen platform: the activity grid's limit and cut texts, the
// company rows' colours as painted, closing that hides, the menu and the status pop-up. With
// KESTROVA_SCREENSHOTS set to a folder, the windows are also saved there as PNG files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <cstdlib>
#include <ctime>

#include "AplicacaoQt.h"
#include "Desktop.h"
#include "JanelaPrincipal.h"
#include "JanelaStatus.h"
#include "infra/log/Log.h"
#include "shell/StatusComponente.h"
#include "shell/Temporizador.h"

using namespace kestrova;
using namespace kestrova::desktop;

namespace {

// Builds a local time on one fixed day. tm_mon counts from zero, and tm_isdst -1 lets mktime
// decide summer time, so the grid shows the hour exactly as given.
std::chrono::system_clock::time_point as(int hora, int minuto, int segundo) {
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 14;
    tm.tm_hour = hora;
    tm.tm_min = minuto;
    tm.tm_sec = segundo;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Reads one cell of a model as text, in the display role unless another is given.
QString celula(QAbstractItemModel& m, int linha, int coluna, int papel = Qt::DisplayRole) {
    return m.data(m.index(linha, coluna), papel).toString();
}

// Saves a grab of the widget into the KESTROVA_SCREENSHOTS folder, and does nothing when the
// variable is unset.
void salva(QWidget& w, const char* nome) {
    const QByteArray pasta = qgetenv("KESTROVA_SCREENSHOTS");
    if (pasta.isEmpty()) return;
    ASSERT_TRUE(w.grab().save(QString::fromUtf8(pasta) + "/" + nome)) << nome;
}

// The last field sets the row colour: as the paint test shows, only 100 paints the homologation
// colour, while 0, 101 and a missing value paint production.
std::vector<EmpresaGrade> empresasExemplo() {
    return {
        {"ALFA COMERCIO DE ALIMENTOS LTDA", "Alfa Alimentos", "12.345.678/0001-95", 0},
        {"BETA INDUSTRIA METALURGICA S.A.", "Beta Metal", "11.222.333/0001-81", 100},
        {"GAMA SERVICOS DE ENTREGA LTDA", "Gama Entregas", "45.723.174/0001-10", std::nullopt},
        {"OMEGA COMERCIO DIGITAL LTDA", "Omega Store", "12.ABC.345/01DE-35", 101},
    };
}

// The log and activity list are shared by each window a test builds, so a test can write to them
// before or after construction.
class Desktop_ : public ::testing::Test {
protected:
    void SetUp() override { teste::aplicacaoQt(); }
    log::Log registro;
    ListaAtividades lista;
};

} // namespace

TEST_F(Desktop_, ActivityGridHoldsAtMost201EntriesAndCutsTexts) {
    JanelaPrincipal janela(registro, lista);
    auto& m = janela.modeloAtividades();
    EXPECT_EQ(m.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Arquivo texto");
    EXPECT_EQ(m.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QString::fromUtf8("Situação"));
    EXPECT_EQ(m.headerData(5, Qt::Horizontal, Qt::DisplayRole).toString(), QString::fromUtf8("Série"));

    // The arguments are file, situation, number, series and time; 201 entries still fit.
    for (int i = 1; i <= 201; ++i)
        lista.incluir("Banco de dados", "Processar NFE", i, 1, as(10, 0, 0));
    EXPECT_EQ(m.rowCount(), 201);
    // The 202nd entry empties the grid before it is added, leaving one row. The file text is cut
    // to 40 characters and the situation to 20, the trailing space included.
    lista.incluir("ImpCarta001000123#12345678000195.txt-com-nome-muito-comprido",
                  "Processar Impressao da Carta de correção", 0, 0, as(10, 5, 7));
    ASSERT_EQ(m.rowCount(), 1);
    EXPECT_EQ(celula(m, 0, 0), "ImpCarta001000123#12345678000195.txt-com");
    EXPECT_EQ(celula(m, 0, 1), "Processar Impressao ");
    EXPECT_EQ(celula(m, 0, 2), "14/03/2024");
    EXPECT_EQ(celula(m, 0, 3), "10:05:07");
    EXPECT_EQ(celula(m, 0, 4), "0");
}

TEST_F(Desktop_, CompanyRowsArePaintedByEnvironment) {
    JanelaPrincipal janela(registro, lista);
    // A fixed size makes the column widths predictable; the third column takes at least the
    // remaining width.
    janela.resize(820, 460);
    janela.modeloEmpresas().define(empresasExemplo());
    janela.abas()->setCurrentIndex(1);
    janela.show();
    QApplication::processEvents();

    auto* grid = janela.gridEmpresas();
    EXPECT_EQ(grid->columnWidth(0), 236);
    EXPECT_EQ(grid->columnWidth(1), 155);
    EXPECT_GE(grid->columnWidth(2), 116);
    // With no selection or current cell, no highlight covers the painted background.
    grid->clearSelection();
    grid->setCurrentIndex({});
    const QImage imagem = grid->viewport()->grab().toImage();
    const QColor esperadas[] = {corProducao(), corHomologacao(), corProducao(), corProducao()};
    for (int linha = 0; linha < 4; ++linha) {
        SCOPED_TRACE(linha);
        const int y = grid->rowViewportPosition(linha) + grid->rowHeight(linha) / 2;
        const QColor pintada =
            imagem.pixelColor(grid->columnViewportPosition(2) + grid->columnWidth(2) - 4, y);
        EXPECT_EQ(pintada.rgb(), esperadas[linha].rgb());
    }
    EXPECT_EQ(corHomologacao().rgb(), QColor(0xFF, 0x80, 0x80).rgb());
    EXPECT_EQ(janela.legendaProducao()->text(), QString::fromUtf8("em Produção"));
    EXPECT_EQ(janela.legendaHomologacao()->text(), QString::fromUtf8("em Homologação"));
    EXPECT_EQ(janela.legendaProducao()->palette().color(QPalette::Window).rgb(), corProducao().rgb());
    EXPECT_EQ(janela.legendaHomologacao()->palette().color(QPalette::Window).rgb(), corHomologacao().rgb());
}

TEST_F(Desktop_, ClosingHidesTheWindowAndAsksForTheListToBeEmptied) {
    JanelaPrincipal janela(registro, lista);
    int fechada = 0;
    QObject::connect(&janela, &JanelaPrincipal::fechada, [&] { ++fechada; });
    janela.show();
    QApplication::processEvents();
    // close() returns false because the window only hides. It emits fechada once, and restaura
    // shows it again.
    EXPECT_FALSE(janela.close());
    EXPECT_FALSE(janela.isVisible());
    EXPECT_EQ(fechada, 1);
    janela.restaura();
    EXPECT_TRUE(janela.isVisible());
}

TEST_F(Desktop_, LogMemoShowsTimeStampedLines) {
    // A line logged before the window exists still reaches its memo.
    registro.info("ciclo", "antes da janela");
    JanelaPrincipal janela(registro, lista);
    registro.warning("dtmNFE_grd", "Erro ao conectar o banco de dados da \"NFE\"...");
    // The later warning shows only after events run; its level tag is padded to two spaces.
    QApplication::processEvents();
    const QString texto = janela.memoLog()->toPlainText();
    EXPECT_TRUE(texto.contains("[ciclo] antes da janela"));
    EXPECT_TRUE(texto.contains(
        QString::fromUtf8("WARN  [dtmNFE_grd] Erro ao conectar o banco de dados da \"NFE\"...")));
    EXPECT_TRUE(janela.memoLog()->isReadOnly());
}

TEST_F(Desktop_, MenuStatusPopupAndTimers) {
    int restaurou = 0, saiu = 0;
    // The tray menu holds restore, a separator and exit, each action calling its own callback.
    auto menu = CriaMenuBandeja([&] { ++restaurou; }, [&] { ++saiu; });
    auto acoes = menu->actions();
    ASSERT_EQ(acoes.size(), 3);
    EXPECT_EQ(acoes[0]->text(), "Restaurar programa - NFE");
    EXPECT_TRUE(acoes[1]->isSeparator());
    EXPECT_EQ(acoes[2]->text(), "Sair do sistema - NFE");
    acoes[0]->trigger();
    acoes[2]->trigger();
    EXPECT_EQ(restaurou, 1);
    EXPECT_EQ(saiu, 1);

    JanelaStatus status;
    EXPECT_EQ(status.size(), QSize(481, 46));
    // The status pop-up shows for a component text and hides on an empty one; the idle status has
    // no text at all.
    status.mostra(QString::fromUtf8(TextoStatusComponente(StatusComponente::Inutilizacao)));
    EXPECT_TRUE(status.isVisible());
    EXPECT_EQ(status.texto(), QString::fromUtf8("Enviando pedido de Inutilização..."));
    EXPECT_EQ(TextoStatusComponente(StatusComponente::Ocioso), nullptr);
    status.mostra({});
    EXPECT_FALSE(status.isVisible());

    Temporizador nucleo(std::chrono::milliseconds(1000), false);
    QTimer qt;
    int disparos = 0;
    // The QTimer follows the core timer: inactive while it is disabled, and taking its interval
    // once enabled. With an interval of 0, one pass of events fires it.
    LigaTemporizador(nucleo, qt, [&] { ++disparos; });
    EXPECT_FALSE(qt.isActive());
    nucleo.setInterval(std::chrono::milliseconds(0));
    nucleo.setEnabled(true);
    EXPECT_TRUE(qt.isActive());
    EXPECT_EQ(qt.interval(), 0);
    QApplication::processEvents();
    EXPECT_GE(disparos, 1);
    nucleo.setEnabled(false);
    EXPECT_FALSE(qt.isActive());
}

TEST_F(Desktop_, Screenshots) {
    if (qEnvironmentVariableIsEmpty("KESTROVA_SCREENSHOTS")) GTEST_SKIP() << "KESTROVA_SCREENSHOTS not set";
    registro.info("servico",
                  "Kestrova de Nota - NFE 4.0 (kestrova-nota, versão 0.1.0) iniciando em /srv/kestrova");
    registro.info("ciclo", "banco NF-e conectado; 4 empresa(s) habilitada(s)");
    registro.info("atividade", "Banco de dados: Processar NFE (nota 1021, série 1)");
    registro.warning("ciclo", "arquivo Boleto001000000001#12345678000195.txt rejeitado (tipo de pedido "
                              "desconhecido); fica na pasta de troca");
    JanelaPrincipal janela(registro, lista);
    janela.setWindowTitle("Kestrova de Nota - NFE 4.0");
    janela.resize(820, 460);
    lista.incluir("Banco de dados", "Processar NFE", 1021, 1, as(9, 41, 12));
    lista.incluir("Banco de dados", "Processar NFE", 1022, 1, as(9, 41, 13));
    lista.incluir("Nota001000001023#12345678000195.txt", "Processar nota", 1023, 1, as(9, 42, 1));
    lista.incluir("Danfe001000001021#12345678000195.txt", "Processar danfe", 1021, 1, as(9, 43, 30));
    lista.incluir("Boleto001000000001#12345678000195.txt", "Arquivo rejeitado", 1, 1, as(9, 44, 2));
    lista.incluir("ImpCarta001001021#12345678000195.txt", "Processar Impressao da Carta de correção", 0, 0,
                  as(9, 45, 10));
    janela.modeloEmpresas().define(empresasExemplo());
    janela.show();
    QApplication::processEvents();
    const char* arquivos[] = {"janela-monitoramento.png", "janela-empresas.png", "janela-logs.png"};
    // The tabs are captured in order: monitoring, companies, logs.
    for (int aba = 0; aba < 3; ++aba) {
        janela.abas()->setCurrentIndex(aba);
        QApplication::processEvents();
        salva(janela, arquivos[aba]);
    }
    auto menu = CriaMenuBandeja([] {}, [] {});
    menu->popup(QPoint(100, 100));
    QApplication::processEvents();
    salva(*menu, "menu-bandeja.png");
    JanelaStatus status;
    status.mostra(QString::fromUtf8("Enviando dados da NFe..."));
    QApplication::processEvents();
    salva(status, "status-componente.png");
}
