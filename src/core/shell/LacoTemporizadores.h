#pragma once
// Drives timers without a window system: one thread waits for the next due timer and calls its
// handler, so handlers never overlap. A stop request ends the loop between two handlers. Another
// thread (a database event listener, a folder watcher) may wake a timer: it becomes due at once and
// keeps its interval as the fallback.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

#include "shell/Temporizador.h"

namespace kestrova {

class LacoTemporizadores {
public:
    /// Before `executar` only.
    void adicionar(Temporizador& temporizador, std::function<void()> aoDisparar);

    /// Runs until `parar` is requested; returns after the handler in progress has finished.
    void executar(std::stop_token parar);

    /// Thread-safe. Makes the timer due now when it is enabled; while its handler (or another) runs,
    /// it fires as soon as that handler has returned and re-armed it. Wakes of a timer that is
    /// disabled when the loop looks at them are dropped. Several wakes before the timer fires count as
    /// one. A timer that was never added is ignored.
    void despertar(Temporizador& temporizador);

private:
    struct Item {
        Temporizador* temporizador;
        std::function<void()> aoDisparar;
        std::uint64_t geracaoVista = 0;
        std::chrono::steady_clock::time_point vence;
    };
    std::vector<Item> m_itens;
    std::mutex m_mutex;
    std::condition_variable_any m_cv;
    std::vector<Temporizador*> m_despertados; // guarded by m_mutex
};

} // namespace kestrova
