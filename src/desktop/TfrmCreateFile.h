#pragma once
// "Criação e Alteração de Tabelas": the schema level of the NF-e database and the button that brings it
// up to date. The steps' notices and the outcome are modal message boxes.
#include <QDialog>
#include <functional>
#include <string>

#include "data/AtualizacaoEsquema.h"

class QLabel;
class QPushButton;

namespace kestrova {
class TdtmNFE_grd;
}

namespace kestrova::desktop {

class TfrmCreateFile : public QDialog {
    Q_OBJECT
public:
    TfrmCreateFile(log::Log& log, const platform::Installation& inst, TdtmNFE_grd& db, QWidget* parent = nullptr);

    /// Runs the runner; the list of steps done stays in the window (ultimaExecucao).
    void Executa_as_Atiualizacao();
    void btnAtualizaClick();
    /// Shows the stored level; an error leaves the label as it was.
    void FormActivate();

    const data::ResultadoAtualizacao& ultimaExecucao() const { return m_resultado; }
    QLabel* lblultima() const { return m_lblultima; }
    QPushButton* btnAtualiza() const { return m_btnAtualiza; }

    /// Shows one message and waits until it is closed; a modal box unless replaced (tests collect them).
    std::function<void(const QString&)> mostraMensagem;

protected:
    void showEvent(QShowEvent* e) override;

private:
    log::Log& m_log;
    const platform::Installation& m_inst;
    TdtmNFE_grd& m_db;
    QLabel* m_lblultima;
    QPushButton* m_btnAtualiza;
    data::ResultadoAtualizacao m_resultado;
};

} // namespace kestrova::desktop
