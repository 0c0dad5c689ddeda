#pragma once
// The desktop program around the core: main window, status pop-up, notification-area icon with its
// menu, and the two Qt timers that fire the core's polling and memory timers.
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

#include "JanelaPrincipal.h"
#include "JanelaStatus.h"

class QIcon;
class QMenu;
class QSystemTrayIcon;

namespace kestrova {
class Temporizador;
class TfrmPrincipal;
} // namespace kestrova

namespace kestrova::desktop {

/// Mirrors a core timer onto a Qt timer: every change of the core timer restarts or stops the Qt
/// one, and each Qt timeout calls the handler.
void LigaTemporizador(Temporizador& nucleo, QTimer& qt, std::function<void()> aoDisparar);

/// The notification icon's menu: "Restaurar programa - NFE", a separator, "Sair do sistema - NFE".
std::unique_ptr<QMenu> CriaMenuBandeja(std::function<void()> restaurar, std::function<void()> sair);

/// The program's icon (drawn, no resource file).
QIcon IconePrograma();

class Desktop : public QObject {
    Q_OBJECT
public:
    /// Builds the windows; the program starts hidden, as an icon (or with the window shown when the
    /// system has no notification area).
    Desktop(log::Log& log, TfrmPrincipal& principal);
    ~Desktop() override;

    JanelaPrincipal& janela() { return *m_janela; }
    JanelaStatus& status() { return *m_status; }
    QMenu& menu() { return *m_menu; }
    QSystemTrayIcon* bandeja() { return m_bandeja; }

    /// "Sair do sistema - NFE": lets pending events run, removes the icon, ends the sibling roles
    /// (unless a sibling asked this program to end) and leaves the event loop.
    void sair(bool encerrarIrmaos = true);

private:
    log::Log& m_log;
    TfrmPrincipal& m_principal;
    std::unique_ptr<JanelaPrincipal> m_janela;
    std::unique_ptr<JanelaStatus> m_status;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon* m_bandeja = nullptr;
    QTimer m_timerLerFile;
    QTimer m_timerMemory;
};

} // namespace kestrova::desktop
