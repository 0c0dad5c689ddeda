/*
 * Builds the main window: a version label over three tabs. The tabs are the activity grid, the
 * company grid with legends and buttons, and the log memo. The email panel is laid over the whole
 * window. The memo is filled by pulling. A log subscriber, which may run on any thread, sets an
 * atomic flag and posts a single queued puxaLog. puxaLog clears the flag and reads every entry
 * after the last id seen, so a burst of entries costs one read. Closing only hides the window and
 * emits fechada; restaura shows it again.
 */
#include "JanelaPrincipal.h"

#include <QCloseEvent>
#include <QDate>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "PainelEmailXml.h"
#include "infra/log/Log.h"

namespace kestrova::desktop {

namespace {

// A legend is a raised panel, at least 140 x 28, filled with the given colour and with black text,
// so it matches the company rows.
QLabel* legenda(const QString& texto, const QColor& cor, QWidget* pai) {
    auto* l = new QLabel(texto, pai);
    l->setAutoFillBackground(true);
    QPalette p = l->palette();
    p.setColor(QPalette::Window, cor);
    p.setColor(QPalette::WindowText, Qt::black);
    l->setPalette(p);
    l->setAlignment(Qt::AlignCenter);
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Raised);
    l->setMinimumSize(140, 28);
    return l;
}

// A read-only grid: one whole row selected at a time, rows 20 pixels high, no row header.
QTableView* grade(QAbstractItemModel* modelo, QWidget* pai) {
    auto* g = new QTableView(pai);
    g->setModel(modelo);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->verticalHeader()->setDefaultSectionSize(20);
    g->verticalHeader()->setVisible(false);
    g->horizontalHeader()->setHighlightSections(false);
    return g;
}

} // namespace

JanelaPrincipal::JanelaPrincipal(log::Log& log, ListaAtividades& atividades, QWidget* parent)
    : JanelaPrincipal(log, parent) {
    // The model starts from a copy of the list as it is now.
    m_atividades->define(atividades.entradas());
    // Replaces any earlier aoMudar handler. The handler keeps the model pointer and a reference to
    // the list, and reloads the whole model on each change.
    atividades.aoMudar = [modelo = m_atividades, &atividades] { modelo->define(atividades.entradas()); };
}

JanelaPrincipal::JanelaPrincipal(log::Log& log, QWidget* parent) : QMainWindow(parent), m_log(log) {
    setWindowTitle("Kestrova Principal NFE 4.0");
    resize(820, 460);

    auto* centro = new QWidget(this);
    auto* vertical = new QVBoxLayout(centro);
    auto* topo = new QLabel("Versao de: 2024.401 - 4.0", centro);
    topo->setFrameShape(QFrame::Panel);
    topo->setFrameShadow(QFrame::Raised);
    topo->setMargin(6);
    vertical->addWidget(topo);

    m_abas = new QTabWidget(centro);
    vertical->addWidget(m_abas);

    // Tab 1: activity list.
    m_atividades = new ModeloAtividades(this);
    // Widths for the six activity columns, in the model's column order.
    m_gridNotas = grade(m_atividades, m_abas);
    m_gridNotas->setColumnWidth(0, 320);
    m_gridNotas->setColumnWidth(1, 150);
    m_gridNotas->setColumnWidth(2, 80);
    m_gridNotas->setColumnWidth(3, 70);
    m_gridNotas->setColumnWidth(4, 80);
    m_gridNotas->setColumnWidth(5, 50);
    m_abas->addTab(m_gridNotas, "Monitoramento de arquivos");

    // Tab 2: enabled companies, legends and buttons.
    auto* paginaEmpresas = new QWidget(m_abas);
    auto* horizontal = new QHBoxLayout(paginaEmpresas);
    m_empresas = new ModeloEmpresas(this);
    m_gridEmpresas = grade(m_empresas, paginaEmpresas);
    m_gridEmpresas->setColumnWidth(0, 236);
    m_gridEmpresas->setColumnWidth(1, 155);
    m_gridEmpresas->setColumnWidth(2, 116);
    // The CNPJ column is at least its designed width and never cuts a CNPJ.
    connect(m_empresas, &QAbstractItemModel::modelReset, this, [this] {
        m_gridEmpresas->resizeColumnToContents(2);
        if (m_gridEmpresas->columnWidth(2) < 116) m_gridEmpresas->setColumnWidth(2, 116);
    });
    horizontal->addWidget(m_gridEmpresas, 1);
    auto* lateral = new QVBoxLayout();
    m_legendaProducao = legenda("em Produção", corProducao(), paginaEmpresas);
    m_legendaHomologacao = legenda("em Homologação", corHomologacao(), paginaEmpresas);
    lateral->addWidget(m_legendaProducao);
    lateral->addWidget(m_legendaHomologacao);
    lateral->addStretch(1);
    // The test panel belongs to later work: shown, not yet usable.
    m_btnTestes = new QPushButton("Painel de testes", paginaEmpresas);
    m_btnTestes->setEnabled(false);
    m_btnEnvioEmail = new QPushButton("Envio email XML", paginaEmpresas);
    // The configuration windows of the selected company, behind the password of the day.
    m_btnConfigGeral = new QPushButton(QString::fromUtf8("Configurações gerais"), paginaEmpresas);
    m_btnConfigNFe = new QPushButton(QString::fromUtf8("Configuração NFe"), paginaEmpresas);
    lateral->addWidget(m_btnTestes);
    lateral->addWidget(m_btnEnvioEmail);
    lateral->addWidget(m_btnConfigGeral);
    lateral->addWidget(m_btnConfigNFe);
    horizontal->addLayout(lateral);
    m_abas->addTab(paginaEmpresas, "Empresas habilitadas");

    // Tab 3: log memo.
    m_memoLog = new QPlainTextEdit(m_abas);
    m_memoLog->setReadOnly(true);
    m_memoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_memoLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_memoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The memo keeps at most 5000 lines; QPlainTextEdit drops the oldest from the top.
    m_memoLog->setMaximumBlockCount(5000);
    m_memoLog->clear();
    m_abas->addTab(m_memoLog, "Logs");

    setCentralWidget(centro);
    m_abas->setCurrentIndex(0);
    // Created hidden as a child of the window; it covers the window only when btnEmailClick shows
    // it.
    m_pnlEmail = new PainelEmailXml(this);
    connect(m_btnEnvioEmail, &QPushButton::clicked, this, [this] { btnEmailClick(); });

    // Log entries may be written on any thread: the subscriber only asks the window's thread to read.
    m_assinatura = m_log.subscribe([this](const log::Entry&) {
        // exchange returns the previous flag. If it was already true, a pull is queued and will
        // see this entry too. For example, three entries written before the window's thread runs
        // lead to one puxaLog that reads all three.
        if (m_logPendente.exchange(true)) return;
        QMetaObject::invokeMethod(
            this, [this] { puxaLog(); }, Qt::QueuedConnection);
    });
    // The first pull starts from id 0, so entries written before the window existed are shown too.
    puxaLog();
}

JanelaPrincipal::~JanelaPrincipal() {
    // After this the subscriber no longer runs with this window. A puxaLog already queued with
    // this window as context is dropped by Qt when the window is destroyed.
    m_log.unsubscribe(m_assinatura);
}

void JanelaPrincipal::puxaLog() {
    // The flag is cleared before reading, so an entry written during the read posts a new pull
    // instead of being missed.
    m_logPendente = false;
    for (const auto& e : m_log.since(m_ultimoLog)) {
        // Debug entries are not shown, but their ids still move m_ultimoLog forward, so they are
        // not read again.
        if (e.level != log::Level::Debug)
            m_memoLog->appendPlainText(QString::fromStdString(log::formatLine(e)));
        m_ultimoLog = e.id;
    }
    // The cursor waits at the start of the last line: the view follows new lines and keeps the start
    // of each line (time, source) in sight.
    QTextCursor cursor = m_memoLog->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::StartOfBlock);
    m_memoLog->setTextCursor(cursor);
    m_memoLog->horizontalScrollBar()->setValue(0);
}

std::optional<EmpresaGrade> JanelaPrincipal::empresaAtual() const {
    const auto& empresas = m_empresas->empresas();
    if (empresas.empty()) return std::nullopt;
    const QModelIndex atual = m_gridEmpresas->currentIndex();
    // With no valid current index, the first row is used.
    const std::size_t linha = atual.isValid() ? static_cast<std::size_t>(atual.row()) : 0;
    // The clamp keeps a row past the end inside the list; for example, row 5 with three companies
    // gives the third.
    return empresas.at(std::min(linha, empresas.size() - 1));
}

void JanelaPrincipal::btnEmailClick() {
    // The panel opens with the current year; with no companies, nothing happens.
    if (const auto empresa = empresaAtual()) m_pnlEmail->mostra(*empresa, QDate::currentDate().year());
}

void JanelaPrincipal::restaura() {
    showNormal();
    raise();
    activateWindow();
}

void JanelaPrincipal::closeEvent(QCloseEvent* evento) {
    // Ignoring the event keeps the window alive; it is only hidden, and fechada tells the
    // listeners.
    evento->ignore();
    hide();
    emit fechada();
}

} // namespace kestrova::desktop
