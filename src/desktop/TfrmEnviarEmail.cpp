/*
 * Shows one outgoing mail and hands it to the owner's Envio callable. mostra fills the widgets and
 * keeps the ssl/autenticacao switches in members. campos reads the widgets back with those
 * members. The click passes campos() and a completion callback to Envio. The Enviar button stays
 * disabled until that callback runs, and a success notice is opened only if the window still
 * exists.
 */
#include "TfrmEnviarEmail.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrova::desktop {

namespace {
QLineEdit* somenteLeitura(QWidget* pai) {
    auto* e = new QLineEdit(pai);
    e->setReadOnly(true);
    return e;
}

QString q(const std::string& s) {
    return QString::fromStdString(s);
}
} // namespace

TfrmEnviarEmail::TfrmEnviarEmail(Envio envio, QWidget* parent) : QDialog(parent), m_envio(std::move(envio)) {
    setWindowTitle("Envio de eMail");
    auto* vertical = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    // Every field is read-only except the recipients, so campos() returns what mostra set for all
    // the others.
    m_nome = somenteLeitura(this);
    m_para = new QLineEdit(this);
    m_assunto = somenteLeitura(this);
    m_anexo = somenteLeitura(this);
    // The sender name row has no label of its own.
    form->addRow(m_nome);
    form->addRow("Destinatários:", m_para);
    form->addRow("Assunto:", m_assunto);
    form->addRow("Anexos:", m_anexo);
    vertical->addLayout(form);
    m_mensagem = new QPlainTextEdit(this);
    m_mensagem->setReadOnly(true);
    vertical->addWidget(m_mensagem);
    auto* botoes = new QHBoxLayout();
    m_enviar = new QPushButton("&Enviar", this);
    m_sair = new QPushButton("Sair", this);
    botoes->addStretch(1);
    botoes->addWidget(m_enviar);
    botoes->addWidget(m_sair);
    vertical->addLayout(botoes);
    connect(m_enviar, &QPushButton::clicked, this, [this] { btnEnviarClick(); });
    connect(m_sair, &QPushButton::clicked, this, &QDialog::reject);
    // Fixed border: the window keeps its size; a dialog without a parent is centred on the screen.
    resize(520, 360);
    // Fixing the size at the current value, after resize, locks it at 520×360.
    setFixedSize(size());
}

void TfrmEnviarEmail::recebe(bool ssl, bool autenticacao) {
    m_ssl = ssl;
    m_autenticacao = autenticacao;
}

void TfrmEnviarEmail::mostra(const Campos& campos) {
    m_nome->setText(q(campos.nome));
    m_para->setText(q(campos.para));
    m_assunto->setText(q(campos.assunto));
    m_anexo->setText(q(campos.anexo));
    m_mensagem->setPlainText(q(campos.mensagem));
    recebe(campos.ssl, campos.autenticacao);
}

TfrmEnviarEmail::Campos TfrmEnviarEmail::campos() const {
    Campos c;
    c.nome = m_nome->text().toStdString();
    c.para = m_para->text().toStdString();
    c.assunto = m_assunto->text().toStdString();
    c.anexo = m_anexo->text().toStdString();
    c.mensagem = m_mensagem->toPlainText().toStdString();
    // The switches come from members, not widgets. They hold whatever recebe or mostra last set.
    c.ssl = m_ssl;
    c.autenticacao = m_autenticacao;
    return c;
}

void TfrmEnviarEmail::btnEnviarClick() {
    // With no Envio set, the click does nothing and the button stays enabled.
    if (!m_envio) return;
    // The button is disabled while a send is pending, which prevents a second send. Only the
    // completion callback enables it again.
    m_enviar->setEnabled(false);
    // QPointer becomes null if the window is destroyed before the answer arrives. The callback
    // then returns without touching freed widgets.
    m_envio(campos(), [janela = QPointer<TfrmEnviarEmail>(this)](bool enviado) {
        if (!janela) return;
        janela->m_enviar->setEnabled(true);
        // A failed send only enables the button again. No message is shown here.
        if (!enviado) return;
        auto* caixa = new QMessageBox(QMessageBox::Information, janela->windowTitle(), kEnvioOk, QMessageBox::Ok,
                                      janela);
        caixa->setObjectName("mensagemEnvioOk");
        // open() returns at once instead of blocking like exec(). WA_DeleteOnClose frees the box
        // when it closes, and the object name lets tests find it.
        caixa->setAttribute(Qt::WA_DeleteOnClose);
        caixa->open();
    });
}

} // namespace kestrova::desktop
