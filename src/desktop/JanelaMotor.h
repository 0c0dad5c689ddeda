#pragma once
// The engine window ("Componente NFe - Motor") shown by the test-panel button: on the left the company's
// settings as loaded (read only; they are edited in the component configuration window) and the page
// "Excluir docs temporarios" with the purge of old staged invoices; on the right the test panel.
#include <QDialog>

class QDateEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTreeWidget;

namespace kestrova {
class SessaoManutencao;
}

namespace kestrova::desktop {

class PainelTestes;

class JanelaMotor : public QDialog {
    Q_OBJECT
public:
    /// The session's engine must be configured for the company (PreparaPainelTestes).
    explicit JanelaMotor(SessaoManutencao& sessao, QWidget* parent = nullptr);
    ~JanelaMotor() override;

    PainelTestes* painel() const { return m_painel; }
    QTabWidget* paginas() const { return m_paginas; }
    QTreeWidget* configuracoes() const { return m_configuracoes; }
    QDateEdit* dataExclusao() const { return m_data; }
    QPushButton* btnEliminar() const { return m_btnEliminar; }
    QProgressBar* progresso() const { return m_progresso; }
    QPlainTextEdit* textoExclusao() const { return m_texto; }

private:
    void eliminar();

    SessaoManutencao& m_sessao;
    QTabWidget* m_paginas;
    QTreeWidget* m_configuracoes;
    QDateEdit* m_data;
    QPushButton* m_btnEliminar;
    QProgressBar* m_progresso;
    QPlainTextEdit* m_texto;
    PainelTestes* m_painel;
};

} // namespace kestrova::desktop
