#pragma once
// The accountant delivery by hand: a panel laid over the whole main window with the month list, the
// year, the accountant address and the company, and the buttons "Envio email XML" and "Cancelar".
// The panel only asks; the cycle's thread reads the address and sends (see Desktop).
#include <QFrame>
#include <QString>

#include "shell/TfrmPrincipal.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace kestrova::desktop {

class PainelEmailXml : public QFrame {
    Q_OBJECT
public:
    static constexpr const char* kEnvioOk = "Envio de email - OK";

    /// Hidden until `mostra`; follows the size of `janela`, which it covers.
    explicit PainelEmailXml(QWidget* janela);

    /// Covers the window with January selected, `ano` in the year field, the address field empty until
    /// the company's address arrives (defineEmail), and the company's CNPJ and name in its label.
    void mostra(const EmpresaGrade& empresa, int ano);
    /// The company's stored accountant address; ignored when the panel moved on or the user has typed.
    void defineEmail(const QString& cnpj, const QString& email);
    /// The sending ended: the message box, then the panel hides. A failure is told as one.
    void concluido(bool nfce, bool nfe, const QString& erro);

    QListWidget* lstMes() const { return m_meses; }
    QSpinBox* edtAno() const { return m_ano; }
    QLineEdit* edtEmail() const { return m_email; }
    QLabel* lblEmpresa() const { return m_empresa; }
    QPushButton* btnEmail2() const { return m_enviar; }
    QPushButton* btnCancelemail() const { return m_cancelar; }
    /// The month the send takes: the selected one, December when none is.
    unsigned mesEscolhido() const;

signals:
    /// The accountant address of the company is wanted.
    void emailPedido(kestrova::EmpresaGrade empresa);
    /// "Envio email XML": the month (1 to 12), the year and the address typed.
    void envioPedido(kestrova::EmpresaGrade empresa, unsigned mes, int ano, QString email);

protected:
    bool eventFilter(QObject* objeto, QEvent* evento) override;

private:
    void btnEmail2Click();

    EmpresaGrade m_atual;
    bool m_emailDigitado = false;
    QListWidget* m_meses;
    QSpinBox* m_ano;
    QLineEdit* m_email;
    QLabel* m_empresa;
    QPushButton* m_enviar;
    QPushButton* m_cancelar;
};

} // namespace kestrova::desktop
