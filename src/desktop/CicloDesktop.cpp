/*
 * Runs the program's core on a QThread of its own. iniciar builds the Nucleo there through a
 * blocking queued call; ligar then hooks the core's callbacks to this object's signals and mirrors
 * its two timers onto Qt timers. Every later request (despertar, executar, esvaziarAtividades,
 * parar) is a task queued to m_contexto, which lives on that thread. m_parando is the flag the
 * threads share: once it is set, queued tasks and timer handlers leave the core alone. Stopping
 * ends in encerraNucleo, which destroys the core on its own thread, emits parado and quits the
 * thread's event loop.
 */
#include "CicloDesktop.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QTimer>
#include <QUrl>

#include <exception>

#include "Desktop.h"
#include "infra/log/Log.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "shell/Aplicacao.h"
#include "shell/StatusComponente.h"

namespace kestrova::desktop {

// The core and the two Qt timers that drive it; both are created and destroyed on the cycle's
// thread.
struct CicloDesktop::Nucleo {
    Aplicacao app;
    // Built on the cycle's thread, so their timeouts arrive there.
    QTimer timerLerFile;
    QTimer timerMemory;

    Nucleo(log::Log& log, platform::Installation& inst, Papel papel) : app(log, inst, papel) {}
    // The body runs before the members are destroyed, and the members go in reverse order
    // (timerMemory, timerLerFile, then app), so app must stop reaching the QTimers and this object
    // before they disappear.
    ~Nucleo() {
        auto& p = app.principal();
        // No worker may call back into the window's callbacks while they are taken away.
        p.EncerraTrabalhadores();
        p.TimerLerFile.aoMudar = nullptr;
        p.timerMemory.aoMudar = nullptr;
        p.tblNotas.aoMudar = nullptr;
        p.AoAtualizarEmpresas = nullptr;
        p.AoMudarStatusComponente = nullptr;
        p.DefineDespertar({});
        p.Encerrando = nullptr;
        app.motor().AoVisualizar = nullptr;
    }
};

CicloDesktop::CicloDesktop(log::Log& log, platform::Installation& inst, Papel papel, Preparo preparo)
    : m_log(log), m_inst(inst), m_papel(papel), m_preparo(std::move(preparo)), m_contexto(new QObject) {
    m_thread.setObjectName("ciclo");
    // Moved before the thread starts, so every call queued to m_contexto runs on the cycle's
    // thread.
    m_contexto->moveToThread(&m_thread);
}

CicloDesktop::~CicloDesktop() {
    // parar does nothing if it was already called; m_contexto is deleted only after its thread has
    // ended.
    parar(false);
    aguardar();
    delete m_contexto;
}

void CicloDesktop::naThread(std::function<void()> tarefa) {
    // A task sent when the thread is not running is dropped, so calls before iniciar or after the
    // stop do nothing.
    if (m_thread.isRunning()) QMetaObject::invokeMethod(m_contexto, std::move(tarefa), Qt::QueuedConnection);
}

void CicloDesktop::iniciar() {
    m_thread.start();
    std::exception_ptr erro;
    // Blocking: the caller waits until the lambda has run on the cycle's thread, which is what
    // keeps the reference to the local erro valid.
    QMetaObject::invokeMethod(
        m_contexto,
        [this, &erro] {
            try {
                m_nucleo = std::make_unique<Nucleo>(m_log, m_inst, m_papel);
                if (m_preparo) m_preparo(m_nucleo->app);
            } catch (...) {
                m_nucleo.reset();
                erro = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (erro) {
        // m_parando is set, so a later parar returns at once without emitting parado.
        m_parando = true;
        m_thread.quit();
        m_thread.wait();
        std::rethrow_exception(erro);
    }
}

void CicloDesktop::ligar() {
    naThread([this] {
        if (!m_nucleo || m_parando) return;
        auto& p = m_nucleo->app.principal();
        // These callbacks hold p by reference; the Nucleo destructor clears them before p goes
        // away.
        p.tblNotas.aoMudar = [this, &p] { emit atividadesMudaram(p.tblNotas.entradas()); };
        p.AoAtualizarEmpresas = [this, &p] { emit empresasMudaram(p.qryEmp2()); };
        p.AoMudarStatusComponente = [this](StatusComponente s) {
            const char* texto = TextoStatusComponente(s);
            emit statusComponente(texto ? QString::fromUtf8(texto) : QString());
        };
        p.Encerrando = [this] { return m_parando.load(); };
        // The preview of a DANFE asked for without a printer is the PDF in the desktop's viewer; the cycle
        // does not wait for it to be closed.
        m_nucleo->app.motor().AoVisualizar = [](const std::filesystem::path& pdf) {
            // Queued to the application object, so openUrl runs on the main thread, not on the
            // cycle's.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [arquivo = QString::fromStdString(pdf.string())] {
                    QDesktopServices::openUrl(QUrl::fromLocalFile(arquivo));
                },
                Qt::QueuedConnection);
        };
        // Sent after the callbacks are in place, so no later change is missed.
        emit atividadesMudaram(p.tblNotas.entradas());
        emit empresasMudaram(p.qryEmp2());
        p.DefineDespertar([this] { despertar(); });
        // Checks m_parando because a timeout may already be queued when parar is called.
        LigaTemporizador(p.TimerLerFile, m_nucleo->timerLerFile, [this, &p] {
            if (!m_parando) p.TimerLerFileTimer();
        });
        LigaTemporizador(p.timerMemory, m_nucleo->timerMemory, [this, &p] {
            if (!m_parando) p.timerMemoryTimer();
        });
    });
}

void CicloDesktop::despertar() {
    // Only the first wake since the last run queues a task: three wakes before it runs give one
    // tick.
    if (m_despertarPendente.exchange(true)) return;
    naThread([this] {
        // Cleared before the tick, so a wake that arrives during the tick queues another.
        m_despertarPendente = false;
        if (!m_nucleo || m_parando) return;
        // Queued calls run between two timer events, so a tick in progress has re-armed its timer by now.
        if (m_nucleo->timerLerFile.isActive()) m_nucleo->app.principal().TimerLerFileTimer();
    });
}

void CicloDesktop::esvaziarAtividades() {
    naThread([this] {
        if (m_nucleo) m_nucleo->app.principal().OpenFile();
    });
}

void CicloDesktop::executar(Tarefa tarefa) {
    naThread([this, tarefa = std::move(tarefa)] {
        if (!m_nucleo || m_parando) return;
        std::function<void()> depois;
        try {
            // Only std::exception is caught; the window's continuation is then skipped.
            depois = tarefa(m_nucleo->app);
        } catch (const std::exception& e) {
            m_log.error("desktop", std::string("pedido da janela não atendido: ") + e.what());
            return;
        }
        // this lives on the window's thread, so the continuation runs there.
        if (depois) QMetaObject::invokeMethod(this, std::move(depois), Qt::QueuedConnection);
    });
}

void CicloDesktop::parar(bool encerrarIrmaos) {
    if (m_parando.exchange(true)) return;
    // Without a running thread nothing would be queued, so parado is emitted here instead.
    if (!m_thread.isRunning()) {
        emit parado();
        return;
    }
    naThread([this, encerrarIrmaos] { encerraNucleo(encerrarIrmaos); });
}

void CicloDesktop::encerraNucleo(bool encerrarIrmaos) {
    if (m_nucleo) {
        // Timers stop first, so no tick starts while the sibling roles end and the core is
        // destroyed.
        m_nucleo->timerLerFile.stop();
        m_nucleo->timerMemory.stop();
        if (encerrarIrmaos) m_nucleo->app.principal().Encerrar();
        // The database attachments are closed on the thread that used them.
        m_nucleo.reset();
    }
    emit parado();
    m_thread.quit();
}

void CicloDesktop::aguardar() {
    m_thread.wait();
}

} // namespace kestrova::desktop
