#pragma once
// Hears the database event that the NF-e queue's trigger posts when the ERP commits a pending request
// row, so the cycle can pick the row up at once instead of at its next tick. It has its own attachment
// and thread; the callback runs on that thread. When the database goes away the listener says so once,
// tries again with growing pauses (the cycle's timer keeps reading the queue meanwhile), says when it
// listens again, and wakes the cycle once then, for the rows committed while it was away.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "data/Gatilhos.h"
#include "infra/fb/Connection.h"
#include "infra/log/Log.h"

namespace kestrova::fb {
class EventWatcher;
}

namespace kestrova::data {

class OuvinteFila {
public:
    /// The one event the queue's trigger posts, whatever the company.
    static constexpr const char* kEvento = kEventoFila;
    static constexpr const char* kOrigem = "ouvinte";

    struct Opcoes {
        /// How often an idle attachment is checked (a server that stopped does not always say so).
        std::chrono::milliseconds verificacao{std::chrono::seconds(5)};
        /// The first pause after the database went away; doubled after each failed attempt...
        std::chrono::milliseconds esperaInicial{std::chrono::milliseconds(500)};
        /// ...up to this one.
        std::chrono::milliseconds esperaMaxima{std::chrono::seconds(30)};
        /// The event can arrive while the posting commit is still being finished, before its row can be
        /// read by others: the callback is called once more this long after the last event.
        std::chrono::milliseconds confirmacao{std::chrono::milliseconds(25)};
    };

    /// Starts listening at once (on its thread). `aoAvisar` is called on that thread for every delivery
    /// of the event (several commits may arrive as one call), and once after a reconnection.
    OuvinteFila(log::Log& log, fb::ConnectParams params, std::function<void()> aoAvisar, Opcoes opcoes);
    OuvinteFila(log::Log& log, fb::ConnectParams params, std::function<void()> aoAvisar)
        : OuvinteFila(log, std::move(params), std::move(aoAvisar), Opcoes{}) {}
    /// Stops the thread without waiting for a pause or an event to end.
    ~OuvinteFila();
    OuvinteFila(const OuvinteFila&) = delete;
    OuvinteFila& operator=(const OuvinteFila&) = delete;

    /// True while the event is registered on a live attachment.
    bool escutando() const { return m_escutando.load(); }
    /// Calls of the callback so far.
    std::uint64_t avisos() const { return m_avisos.load(); }

private:
    void executa();
    /// Waits for the pause or the stop; false when stopping.
    bool pausa(std::chrono::milliseconds duracao);
    void avisa();

    log::Log& m_log;
    fb::ConnectParams m_params;
    std::function<void()> m_aoAvisar;
    Opcoes m_opcoes;
    std::atomic<bool> m_escutando{false};
    std::atomic<std::uint64_t> m_avisos{0};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_parar = false;                 // guarded by m_mutex
    fb::EventWatcher* m_vigia = nullptr;  // guarded by m_mutex: the watcher to interrupt on stop
    std::thread m_thread;
};

} // namespace kestrova::data
