/*
 * Builds a small frameless tool window that stays on top, made of two stacked labels: a bold
 * header and the status line. mostra sets the line, can centre the window over another widget, and
 * shows it; an empty text hides it instead. texto reads the line back.
 */
#include "JanelaStatus.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kestrova::desktop {

namespace {
// Each band paints its own background from its palette, so the colours show inside the frame.
QLabel* faixa(const QString& texto, const QColor& fundo, const QColor& letra, QWidget* pai) {
    auto* l = new QLabel(texto, pai);
    l->setAutoFillBackground(true);
    QPalette p = l->palette();
    p.setColor(QPalette::Window, fundo);
    p.setColor(QPalette::WindowText, letra);
    l->setPalette(p);
    l->setAlignment(Qt::AlignCenter);
    return l;
}
} // namespace

JanelaStatus::JanelaStatus(QWidget* parent)
    : QFrame(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setFixedSize(481, 46);
    setFrameShape(QFrame::Box);
    setLineWidth(1);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, Qt::black);
    setPalette(p);
    auto* layout = new QVBoxLayout(this);
    // A 1-pixel margin leaves the box frame visible around both bands.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    auto* titulo = faixa("Status do componente NFe", QColor(0xC0, 0xC0, 0xC0), Qt::white, this);
    QFont negrito = titulo->font();
    negrito.setBold(true);
    titulo->setFont(negrito);
    m_status = faixa(QString(), QColor(0x80, 0x80, 0x80), Qt::black, this);
    layout->addWidget(titulo);
    layout->addWidget(m_status);
}

void JanelaStatus::mostra(const QString& texto, const QWidget* sobre) {
    if (texto.isEmpty()) {
        hide();
        return;
    }
    m_status->setText(texto);
    // Without sobre, the window keeps its last position.
    if (sobre) {
        const QRect area = sobre->frameGeometry();
        // Centres the window on the other widget. For a widget centred at (600, 400), the 481 x 46
        // window goes to (360, 377).
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    show();
    raise();
}

QString JanelaStatus::texto() const {
    return m_status->text();
}

} // namespace kestrova::desktop
