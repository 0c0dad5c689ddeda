/*
 * A frame laid over its parent window. An event filter on the window keeps the frame the same size
 * as the window. mostra resets the fields for a company and emits emailPedido. defineEmail fills
 * in the address only while the same company is shown and the user has not typed. Sending disables
 * both buttons and emits envioPedido. concluido hides the panel and opens a message box that
 * deletes itself.
 */
#include "PainelEmailXml.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "util/frmfunczvk.h"

namespace kestrova::desktop {

PainelEmailXml::PainelEmailXml(QWidget* janela) : QFrame(janela) {
    setObjectName("pnlEmail");
    setAutoFillBackground(true);
    auto* externo = new QVBoxLayout(this);
    auto* caixa = new QFrame(this);
    caixa->setFrameShape(QFrame::Panel);
    caixa->setFrameShadow(QFrame::Raised);
    caixa->setFixedWidth(460);
    externo->addWidget(caixa, 0, Qt::AlignCenter);

    auto* grade = new QGridLayout(caixa);
    m_empresa = new QLabel(caixa);
    m_empresa->setWordWrap(true);
    grade->addWidget(m_empresa, 0, 0, 1, 2);
    m_meses = new QListWidget(caixa);
    for (int m = 1; m <= 12; ++m)
        m_meses->addItem(QString("%1 - %2").arg(m, 2, 10, QChar('0')).arg(QString::fromStdString(NomeMes(m))));
    m_meses->setFixedWidth(150);
    // The month list spans rows 1 to 4 of the left column.
    grade->addWidget(m_meses, 1, 0, 4, 1);
    // The year becomes part of a folder name and a key: only a number can be entered.
    m_ano = new QSpinBox(caixa);
    m_ano->setRange(2000, 2999);
    grade->addWidget(m_ano, 1, 1);
    grade->addWidget(new QLabel("Email de envio", caixa), 2, 1);
    m_email = new QLineEdit(caixa);
    grade->addWidget(m_email, 3, 1);
    auto* botoes = new QHBoxLayout();
    m_enviar = new QPushButton("Envio email XML", caixa);
    m_cancelar = new QPushButton("Cancelar", caixa);
    botoes->addStretch(1);
    botoes->addWidget(m_enviar);
    botoes->addWidget(m_cancelar);
    grade->addLayout(botoes, 4, 1, Qt::AlignBottom);
    grade->setRowStretch(4, 1);

    // textEdited fires only on user edits, not on setText, so the address filled by defineEmail
    // does not count as typed.
    connect(m_email, &QLineEdit::textEdited, this, [this] { m_emailDigitado = true; });
    connect(m_enviar, &QPushButton::clicked, this, [this] { btnEmail2Click(); });
    connect(m_cancelar, &QPushButton::clicked, this, [this] { hide(); });
    // Filters the window's events to follow its resizes.
    janela->installEventFilter(this);
    hide();
}

bool PainelEmailXml::eventFilter(QObject* objeto, QEvent* evento) {
    // The frame takes the window's new size; the event still goes on to the default handling.
    if (objeto == parentWidget() && evento->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QFrame::eventFilter(objeto, evento);
}

void PainelEmailXml::mostra(const EmpresaGrade& empresa, int ano) {
    m_atual = empresa;
    // Cleared before emailPedido, so the stored address for the new company can fill the field.
    m_emailDigitado = false;
    m_meses->setCurrentRow(0);
    m_ano->setValue(ano);
    m_email->clear();
    m_empresa->setText(QString::fromStdString(empresa.CNPJ_EMI + " - " + empresa.NOM_EMI));
    m_enviar->setEnabled(true);
    m_cancelar->setEnabled(true);
    setGeometry(parentWidget()->rect());
    show();
    raise();
    // Emitted last, after m_atual is set, so even an immediate defineEmail reply matches the CNPJ
    // check.
    emit emailPedido(empresa);
}

void PainelEmailXml::defineEmail(const QString& cnpj, const QString& email) {
    // Drops the address if the panel is hidden, the user has typed, or the CNPJ is not the one
    // shown.
    if (!isVisible() || m_emailDigitado || cnpj.toStdString() != m_atual.CNPJ_EMI) return;
    m_email->setText(email);
}

unsigned PainelEmailXml::mesEscolhido() const {
    const int linha = m_meses->currentRow();
    // Row 0 gives month 1; no selection (-1) gives 12.
    return linha < 0 ? 12u : static_cast<unsigned>(linha + 1);
}

void PainelEmailXml::btnEmail2Click() {
    // The send runs on the cycle's thread; the panel waits for its end (concluido).
    m_enviar->setEnabled(false);
    m_cancelar->setEnabled(false);
    // Surrounding spaces are removed from the address before it is sent.
    emit envioPedido(m_atual, mesEscolhido(), m_ano->value(), m_email->text().trimmed());
}

void PainelEmailXml::concluido(bool nfce, bool nfe, const QString& erro) {
    QString texto = kEnvioOk;
    // An error text takes precedence over the two flags.
    if (!erro.isEmpty()) {
        texto = "Envio de email - não concluído: " + erro;
    } else if (!nfce || !nfe) {
        // For example, nfce true and nfe false gives "NFE"; both false gives "NFC-E e NFE".
        const QString falhos = !nfce && !nfe ? "NFC-E e NFE" : (!nfce ? "NFC-E" : "NFE");
        texto = "Envio de email - não concluído (" + falhos + "). Veja a aba Logs.";
    }
    hide();
    auto* caixa = new QMessageBox(QMessageBox::Information, window()->windowTitle(), texto, QMessageBox::Ok,
                                  window());
    caixa->setObjectName("mensagemEnvioXml");
    caixa->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, blocking only the window; WA_DeleteOnClose frees the box when it
    // closes.
    caixa->open();
}

} // namespace kestrova::desktop
