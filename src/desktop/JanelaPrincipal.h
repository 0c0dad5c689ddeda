#pragma once
// The main window: a version label over three tabs (activity list, enabled companies with their
// environment legends, log memo). Closing it only hides it.
#include <QMainWindow>

#include <atomic>
#include <cstdint>
#include <optional>

#include "ModeloAtividades.h"
#include "ModeloEmpresas.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableView;

namespace kestrova::log {
class Log;
}

namespace kestrova::desktop {

class PainelEmailXml;

class JanelaPrincipal : public QMainWindow {
    Q_OBJECT
public:
    /// The activity tab shows what its model is given (ModeloAtividades::define).
    explicit JanelaPrincipal(log::Log& log, QWidget* parent = nullptr);
    /// The activity tab follows a list of the window's own thread.
    JanelaPrincipal(log::Log& log, ListaAtividades& atividades, QWidget* parent = nullptr);
    ~JanelaPrincipal() override;

    ModeloAtividades& modeloAtividades() { return *m_atividades; }
    ModeloEmpresas& modeloEmpresas() { return *m_empresas; }
    QTabWidget* abas() const { return m_abas; }
    QTableView* gridNotas() const { return m_gridNotas; }
    QTableView* gridEmpresas() const { return m_gridEmpresas; }
    QPlainTextEdit* memoLog() const { return m_memoLog; }
    QPushButton* btnTestes() const { return m_btnTestes; }
    QPushButton* btnEnvioEmail() const { return m_btnEnvioEmail; }
    QPushButton* btnConfigGeral() const { return m_btnConfigGeral; }
    QPushButton* btnConfigNFe() const { return m_btnConfigNFe; }
    /// The company at the company grid's current row (the first when none is selected); none without
    /// companies.
    std::optional<EmpresaGrade> empresaAtual() const;
    QLabel* legendaProducao() const { return m_legendaProducao; }
    QLabel* legendaHomologacao() const { return m_legendaHomologacao; }
    /// The accountant delivery by hand, hidden until "Envio email XML".
    PainelEmailXml* pnlEmail() const { return m_pnlEmail; }

    /// "Envio email XML": the panel over the window for the company at the grid's current row (the
    /// first when none is selected); nothing without companies.
    void btnEmailClick();

    /// "Restaurar programa - NFE": shows the window in its normal state and brings it forward.
    void restaura();
    /// Appends the log entries written since the last call.
    void puxaLog();

signals:
    /// The user closed the window: it is hidden; the activity list is to be emptied.
    void fechada();

protected:
    void closeEvent(QCloseEvent* evento) override;

private:
    log::Log& m_log;
    int m_assinatura = 0;
    std::uint64_t m_ultimoLog = 0;
    std::atomic<bool> m_logPendente{false};
    ModeloAtividades* m_atividades;
    ModeloEmpresas* m_empresas;
    QTabWidget* m_abas;
    QTableView* m_gridNotas;
    QTableView* m_gridEmpresas;
    QPlainTextEdit* m_memoLog;
    QPushButton* m_btnTestes;
    QPushButton* m_btnEnvioEmail;
    QPushButton* m_btnConfigGeral;
    QPushButton* m_btnConfigNFe;
    QLabel* m_legendaProducao;
    QLabel* m_legendaHomologacao;
    PainelEmailXml* m_pnlEmail;
};

} // namespace kestrova::desktop
