/*
 * Builds the schema window: a label with the stored level and a button that runs one
 * data::AtualizacaoEsquema pass. The click stores the pass's result in m_resultado, shows a
 * summary through mostraMensagem, then calls FormActivate so the label is read again. FormActivate
 * also runs on every show, so the label is refreshed whenever the window appears.
 */
#include "TfrmCreateFile.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "data/TdtmNFE_grd.h"

namespace kestrova::desktop {

TfrmCreateFile::TfrmCreateFile(log::Log& log, const platform::Installation& inst, TdtmNFE_grd& db,
                               QWidget* parent)
    : QDialog(parent), m_log(log), m_inst(inst), m_db(db) {
    setWindowTitle(QStringLiteral("Criação e Alteração de Tabelas"));
    auto* linha = new QHBoxLayout;
    linha->addWidget(new QLabel(QStringLiteral("Última atualização:"), this));
    m_lblultima = new QLabel(this);
    m_lblultima->setObjectName("lblultima");
    linha->addWidget(m_lblultima);
    linha->addStretch();
    m_btnAtualiza = new QPushButton(QStringLiteral("Atualização de Banco de dados"), this);
    m_btnAtualiza->setObjectName("btnAtualiza");
    auto* coluna = new QVBoxLayout(this);
    coluna->addLayout(linha);
    coluna->addWidget(m_btnAtualiza);
    connect(m_btnAtualiza, &QPushButton::clicked, this, [this] { btnAtualizaClick(); });
    // The default shows a modal information box titled with the window's title. It is assigned
    // last, after the button is connected, and it must be set before any click.
    mostraMensagem = [this](const QString& texto) {
        QMessageBox::information(this, windowTitle(), texto);
    };
}

void TfrmCreateFile::Executa_as_Atiualizacao() {
    // Each notice from the runner's steps is forwarded through mostraMensagem as it happens, ahead
    // of the final summary.
    data::AtualizacaoEsquema runner(m_log, m_inst, m_db,
                                    [this](const std::string& m) { mostraMensagem(QString::fromStdString(m)); });
    m_resultado = runner.Executa();
}

void TfrmCreateFile::btnAtualizaClick() {
    QString texto;
    try {
        Executa_as_Atiualizacao();
        texto = QStringLiteral("Atualizacoes executadas = ") + QString::fromStdString(m_resultado.listaExecutados());
        // A failed step adds the runner's failure text on a second line, after the list of steps
        // that did run.
        if (!m_resultado.ok()) texto += "\n" + QString::fromStdString(m_resultado.mensagemFalha());
    } catch (const std::exception& e) {
        // The turn of another runner that never came, or a database that could not be reached.
        m_resultado = {};
        m_log.error(data::AtualizacaoEsquema::kOrigem, e.what());
        texto = QStringLiteral("Atualizacoes executadas = \n") + QString::fromStdString(e.what());
    }
    mostraMensagem(texto);
    // Runs after either outcome, so the label shows the level reached even when a step failed
    // partway.
    FormActivate();
}

void TfrmCreateFile::FormActivate() {
    try {
        // A new runner is built only to read Nivel. Any exception is swallowed, which leaves the
        // previous text in the label.
        m_lblultima->setText(QString::number(data::AtualizacaoEsquema(m_log, m_inst, m_db).Nivel()));
    } catch (const std::exception&) {
    }
}

void TfrmCreateFile::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    FormActivate();
}

} // namespace kestrova::desktop
