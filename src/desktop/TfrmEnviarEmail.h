#pragma once
// The mail sender window of the accountant delivery ("Envio de eMail"): the sender name, the recipients
// (the only field the user edits), the subject, the attachment and the text, and "&Enviar", which sends
// one message per recipient through the installation's sending mailbox. The sending itself runs where
// the window's owner says (the cycle's thread in the program), never on the window's thread.
#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kestrova::desktop {

class TfrmEnviarEmail : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kEnvioOk = "Envio OK";

    struct Campos {
        std::string nome, para, assunto, anexo, mensagem;
        bool ssl = false;
        bool autenticacao = false;
    };
    /// Sends the fields somewhere else and later calls the answer on the window's thread: true when
    /// the messages went.
    using Envio = std::function<void(Campos, std::function<void(bool)>)>;

    explicit TfrmEnviarEmail(Envio envio, QWidget* parent = nullptr);

    /// What the e-mail test of the general configuration hands over: the secure-connection and
    /// authentication switches. (The account it tests is replaced by the installation's on sending.)
    void recebe(bool ssl, bool autenticacao);
    /// Shows the fields as they stand.
    void mostra(const Campos& campos);
    Campos campos() const;

    QLineEdit* edtNome() const { return m_nome; }
    QLineEdit* edtPara() const { return m_para; }
    QLineEdit* edtAssunto() const { return m_assunto; }
    QLineEdit* edtAnexo() const { return m_anexo; }
    QPlainTextEdit* memoMensagem() const { return m_mensagem; }
    QPushButton* btnEnviar() const { return m_enviar; }
    QPushButton* btnSair() const { return m_sair; }

private:
    void btnEnviarClick();

    Envio m_envio;
    bool m_ssl = false;
    bool m_autenticacao = false;
    QLineEdit* m_nome;
    QLineEdit* m_para;
    QLineEdit* m_assunto;
    QLineEdit* m_anexo;
    QPlainTextEdit* m_mensagem;
    QPushButton* m_enviar;
    QPushButton* m_sair;
};

} // namespace kestrova::desktop
