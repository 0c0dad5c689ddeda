#pragma once
// The polling cycle on a thread of its own. The program's core (Aplicacao: the database modules with
// their Firebird attachments, the request exchange, the fiscal engine) is built, driven by its two
// timers and destroyed on that thread, so a request waiting on SEFAZ never holds the window. The
// window learns what changed through queued signals that carry copies; what the user does to the
// cycle goes to that thread as queued calls.
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "shell/ListaAtividades.h"
#include "shell/Papeis.h"
#include "shell/TfrmPrincipal.h"

namespace kestrova {
class Aplicacao;
namespace log {
class Log;
}
namespace platform {
struct Installation;
}
} // namespace kestrova

namespace kestrova::desktop {

class CicloDesktop : public QObject {
    Q_OBJECT
public:
    /// Runs on the cycle's thread right after the core is built, before any tick.
    using Preparo = std::function<void(Aplicacao&)>;

    /// Nothing runs yet. The installation is handed over: from `iniciar` on, only the cycle's thread
    /// uses it, and it must outlive this object.
    CicloDesktop(log::Log& log, platform::Installation& inst, Papel papel, Preparo preparo = {});
    /// Stops the cycle when nobody did (the sibling roles are left alone) and joins its thread.
    ~CicloDesktop() override;
    CicloDesktop(const CicloDesktop&) = delete;
    CicloDesktop& operator=(const CicloDesktop&) = delete;

    /// Builds the core on the cycle's thread and waits for it. What the construction throws
    /// (data::FimDoPrograma when the management database cannot be reached) is thrown here, with the
    /// thread already ended. The timers stay still until `ligar`.
    void iniciar();
    /// Sends the current activity list and company grid, then starts the timers. Connect to the
    /// signals first: the first of them may come at once.
    void ligar();

    /// The window was closed: the activity list is emptied and the next tick reconnects.
    void esvaziarAtividades();
    /// What the window asks of the core: runs on the cycle's thread between two ticks (never while the
    /// cycle is stopping); what it returns, when set, then runs on this object's thread (the window's).
    using Tarefa = std::function<std::function<void()>(Aplicacao&)>;
    void executar(Tarefa tarefa);
    /// Stops the timers, lets a tick in progress end after the request it is handling, ends the
    /// sibling roles when asked, destroys the core on its thread and emits `parado`. Only the first
    /// call counts.
    void parar(bool encerrarIrmaos);
    /// Waits for the cycle's thread to end (after `parado`, or at once when it never started).
    void aguardar();

    bool emAndamento() const { return m_thread.isRunning(); }

    /// Thread-safe: a request arrived. The polling tick runs at once on the cycle's thread when its timer
    /// is armed (after the tick in progress, if any); wakes that come before it runs count as one.
    void despertar();

signals:
    void atividadesMudaram(std::vector<kestrova::Atividade> atividades);
    void empresasMudaram(std::vector<kestrova::EmpresaGrade> empresas);
    /// The fiscal component's status text; empty when it is idle.
    void statusComponente(QString texto);
    /// The core is destroyed and the thread is ending.
    void parado();

private:
    struct Nucleo;
    /// Queued to the cycle's thread, unless it has stopped.
    void naThread(std::function<void()> tarefa);
    void encerraNucleo(bool encerrarIrmaos);

    log::Log& m_log;
    platform::Installation& m_inst;
    Papel m_papel;
    Preparo m_preparo;
    QThread m_thread;
    QObject* m_contexto; // lives on m_thread: the receiver of the queued calls
    std::unique_ptr<Nucleo> m_nucleo; // created, used and destroyed on m_thread only
    std::atomic<bool> m_parando{false};
    std::atomic<bool> m_despertarPendente{false};
};

} // namespace kestrova::desktop
