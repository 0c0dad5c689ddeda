#pragma once
// The desktop program around the core: main window, status pop-up and notification-area icon with its
// menu. The polling cycle runs on its own thread (CicloDesktop); the window only shows what it sends.
#include <QObject>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "JanelaPrincipal.h"
#include "JanelaStatus.h"
#include "TfrmEnviarEmail.h"

class QDialog;
class QIcon;
class QMenu;
class QSystemTrayIcon;

namespace kestrova {
class Temporizador;
} // namespace kestrova

namespace kestrova::desktop {

/// Mirrors a core timer onto a Qt timer: every change of the core timer restarts or stops the Qt
/// one, and each Qt timeout calls the handler.
void LigaTemporizador(Temporizador& nucleo, QTimer& qt, std::function<void()> aoDisparar);

/// The notification icon's menu: "Restaurar programa - NFE", a separator, "Sair do sistema - NFE".
std::unique_ptr<QMenu> CriaMenuBandeja(std::function<void()> restaurar, std::function<void()> sair);

/// The program's icon (drawn, no resource file).
QIcon IconePrograma();

class CicloDesktop;

class Desktop : public QObject {
    Q_OBJECT
public:
    /// Builds the windows, follows the cycle (already started) and sets its timers going; the program
    /// starts hidden, as an icon (or with the window shown when the system has no notification area).
    /// `home`: the installation folder the configuration windows and the test panel open their own session
    /// on (none: their buttons stay disabled).
    Desktop(log::Log& log, CicloDesktop& ciclo, const std::string& titulo, std::filesystem::path home = {});
    ~Desktop() override;

    JanelaPrincipal& janela() { return *m_janela; }
    JanelaStatus& status() { return *m_status; }
    QMenu& menu() { return *m_menu; }
    QSystemTrayIcon* bandeja() { return m_bandeja; }
    /// How the mail sender window sends: on the cycle's thread, through the installation's mailbox.
    TfrmEnviarEmail::Envio envioEmail();

    /// "Sair do sistema - NFE": removes the icon and stops the cycle, which ends the sibling roles
    /// (unless a sibling asked this program to end); the event loop is left once the cycle has stopped.
    void sair(bool encerrarIrmaos = true);

    /// The general (false) or the component (true) configuration of the selected company, after the
    /// password of the day; a wrong password is ignored without a word.
    void abreConfiguracao(bool componente);
    /// Asks for the password of the day (prompt → answer); tests replace it.
    std::function<QString(const QString&)> pedeSenha;
    /// Shows a configuration window or the engine window modally; tests replace it.
    std::function<void(QDialog&)> mostraJanela;
    /// "Painel de testes": the password of the day, then the engine window (JanelaMotor) for the selected
    /// company on a maintenance session of its own; nothing happens on a wrong or cancelled password.
    void abrePainelTestes();
    /// Why the engine window could not be opened (a message box); tests replace it.
    std::function<void(const QString& texto)> avisaPainel;

private:
    void ligaPainelEmail();

    log::Log& m_log;
    CicloDesktop& m_ciclo;
    std::string m_titulo;
    std::filesystem::path m_home;
    bool m_saindo = false;
    std::unique_ptr<JanelaPrincipal> m_janela;
    std::unique_ptr<JanelaStatus> m_status;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon* m_bandeja = nullptr;
};

} // namespace kestrova::desktop
