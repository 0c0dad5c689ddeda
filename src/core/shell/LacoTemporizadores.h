#pragma once
// Drives timers without a window system: one thread waits for the next due timer and calls its
// handler, so handlers never overlap. A stop request ends the loop between two handlers.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

#include "shell/Temporizador.h"

namespace kestrova {

class LacoTemporizadores {
public:
    void adicionar(Temporizador& temporizador, std::function<void()> aoDisparar);

    /// Runs until `parar` is requested; returns after the handler in progress has finished.
    void executar(std::stop_token parar);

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
};

} // namespace kestrova
