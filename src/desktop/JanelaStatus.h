#pragma once
// The fiscal component's status pop-up: a borderless 481 x 46 window with a black frame, a header
// "Status do componente NFe" (white on silver) and the status line (on grey).
#include <QFrame>

class QLabel;

namespace kestrova::desktop {

class JanelaStatus : public QFrame {
    Q_OBJECT
public:
    explicit JanelaStatus(QWidget* parent = nullptr);

    /// Shows the text centred over `sobre` (when given) and brings the pop-up forward; an empty
    /// text hides it.
    void mostra(const QString& texto, const QWidget* sobre = nullptr);
    QString texto() const;

private:
    QLabel* m_status;
};

} // namespace kestrova::desktop
