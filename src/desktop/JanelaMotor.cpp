/*
 * Builds the engine dialog as a splitter with a tab widget on the left and the test panel on the
 * right. The tabs are a read-only tree of the engine's settings, grouped as ResumoConfiguracao
 * returns them, and the purge page with a date, a button, a progress bar and a text area. The
 * purge runs through the panel's executaNaSessao. Each report from EliminarLancamentos comes back
 * to this window as a queued call guarded by a QPointer, so reports that arrive after the window
 * is gone are dropped. The purge button stays disabled from the click until the panel emits
 * concluido.
 */
#include "JanelaMotor.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "PainelTestes.h"
#include "engine/ExclusaoTemporarios.h"
#include "engine/PainelTestesMotor.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "shell/SessaoManutencao.h"

namespace kestrova::desktop {

JanelaMotor::JanelaMotor(SessaoManutencao& sessao, QWidget* parent) : QDialog(parent), m_sessao(sessao) {
    setWindowTitle("Componente NFe - Motor");
    resize(1200, 760);
    auto* divisor = new QSplitter(this);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(divisor);

    m_paginas = new QTabWidget(divisor);
    auto* config = new QWidget(m_paginas);
    auto* lc = new QVBoxLayout(config);
    // The company label reads CnpjAtual once, at construction; it does not follow later changes of
    // the engine.
    lc->addWidget(new QLabel(QString::fromStdString("Empresa: " + sessao.motor().CnpjAtual()), config));
    m_configuracoes = new QTreeWidget(config);
    m_configuracoes->setObjectName("configuracoes");
    m_configuracoes->setHeaderLabels({"Configuração", "Valor"});
    // Each group becomes a top-level item and each of its name/value pairs a child row under it.
    for (const auto& grupo : ResumoConfiguracao(sessao.motor().Configuracao())) {
        auto* g = new QTreeWidgetItem(m_configuracoes, {QString::fromStdString(grupo.nome)});
        for (const auto& [nome, valor] : grupo.campos)
            new QTreeWidgetItem(g, {QString::fromStdString(nome), QString::fromStdString(valor)});
    }
    m_configuracoes->expandAll();
    m_configuracoes->resizeColumnToContents(0);
    lc->addWidget(m_configuracoes);
    // Settings are edited in the component configuration window: this button is kept and does nothing.
    auto* salvar = new QPushButton("Salvar Configurações", config);
    salvar->setObjectName("btnSalvarConfig");
    salvar->setToolTip("As configurações são alteradas na janela de configuração do componente");
    lc->addWidget(salvar);
    m_paginas->addTab(config, "Configurações");

    auto* excluir = new QWidget(m_paginas);
    auto* le = new QVBoxLayout(excluir);
    le->addWidget(new QLabel("Eliminar documentos com data menor que:", excluir));
    // The default cut-off is six months before today; QDate::addMonths clamps to the last valid
    // day, so the 31st of a month can become the 30th.
    m_data = new QDateEdit(QDate::currentDate().addMonths(-6), excluir);
    m_data->setObjectName("dataExclusao");
    m_data->setCalendarPopup(true);
    m_data->setDisplayFormat("dd/MM/yyyy");
    le->addWidget(m_data);
    m_btnEliminar = new QPushButton("Eliminar lancamentos ?", excluir);
    m_btnEliminar->setObjectName("btnEliminar");
    le->addWidget(m_btnEliminar);
    m_progresso = new QProgressBar(excluir);
    m_progresso->setObjectName("progresso");
    // This range only holds until the first report: the progress callback replaces the maximum
    // each time it runs.
    m_progresso->setRange(0, 500);
    m_progresso->setValue(0);
    le->addWidget(m_progresso);
    m_texto = new QPlainTextEdit(excluir);
    m_texto->setObjectName("textoExclusao");
    m_texto->setReadOnly(true);
    le->addWidget(m_texto);
    m_paginas->addTab(excluir, "Excluir docs temporarios");

    m_painel = new PainelTestes(sessao, divisor);
    divisor->addWidget(m_paginas);
    divisor->addWidget(m_painel);
    divisor->setStretchFactor(0, 2);
    divisor->setStretchFactor(1, 3);

    connect(m_btnEliminar, &QPushButton::clicked, this, [this] { eliminar(); });
    // The purge shares the panel's thread: one operation at a time, whichever side starts it.
    connect(m_painel, &PainelTestes::concluido, this, [this] { m_btnEliminar->setEnabled(true); });
}

JanelaMotor::~JanelaMotor() {
    // The panel joins its thread first: a purge in progress still posts to this window until it ends.
    delete m_painel;
}

void JanelaMotor::eliminar() {
    // While the panel has an operation running, the click does nothing and the button keeps its
    // state.
    if (m_painel->ocupado()) return;
    m_btnEliminar->setEnabled(false);
    const QDate d = m_data->date();
    // Copies the picked QDate field by field into a chrono date; for example month 3, day 5
    // becomes month(3) and day(5).
    const std::chrono::year_month_day dia{std::chrono::year(d.year()), std::chrono::month(static_cast<unsigned>(d.month())),
                                          std::chrono::day(static_cast<unsigned>(d.day()))};
    const QPointer<JanelaMotor> eu(this);
    // Posts f to the window's event loop. The QPointer is checked only when the queued call runs,
    // so a window destroyed between posting and running gets no call.
    auto naJanela = [eu](std::function<void(JanelaMotor&)> f) {
        QMetaObject::invokeMethod(
            eu.data(), [eu, f] { if (eu) f(*eu); }, Qt::QueuedConnection);
    };
    AcompanhaExclusao a;
    // Questions go to the panel. When the panel no longer exists, the answer is false.
    a.confirma = [p = QPointer<PainelTestes>(m_painel)](const std::string& pergunta) {
        return p && p->perguntaDaTarefa(QString::fromStdString(pergunta));
    };
    a.limpaTexto = [naJanela] { naJanela([](JanelaMotor& j) { j.m_texto->clear(); }); };
    a.linha = [naJanela](const std::string& l) {
        naJanela([t = QString::fromStdString(l)](JanelaMotor& j) { j.m_texto->appendPlainText(t); });
    };
    // The maximum is set on every report and the value is clamped to it. For example, position 520
    // with maximum 500 shows 500.
    a.progresso = [naJanela](int posicao, int maximo) {
        naJanela([posicao, maximo](JanelaMotor& j) {
            j.m_progresso->setMaximum(maximo);
            j.m_progresso->setValue(std::min(posicao, maximo));
        });
    };
    a.mensagem = [naJanela](const std::string& m) {
        naJanela([t = QString::fromStdString(m)](JanelaMotor& j) { j.m_painel->mostraMensagem(t); });
    };
    // The lambda captures the callbacks, the date and naJanela by value, so they outlive this
    // method. The button is re-enabled only by the panel's concluido signal, not here.
    m_painel->executaNaSessao(
        [a, dia, naJanela](SessaoManutencao& s) {
            // An exception derived from std::exception becomes an "Erro: ..." line, written both
            // in the text area and in the panel's message. Other exception types are not caught
            // here.
            try {
                EliminarLancamentos(s.nfe(), dia, a);
            } catch (const std::exception& e) {
                naJanela([t = QString::fromStdString(std::string("Erro: ") + e.what())](JanelaMotor& j) {
                    j.m_texto->appendPlainText(t);
                    j.m_painel->mostraMensagem(t);
                });
            }
        },
        {});
}

} // namespace kestrova::desktop
