#pragma once
// SIGTERM and SIGINT taken on a thread of their own (sigtimedwait), so that nothing runs inside a
// signal handler. Create it before any other thread: the signals are blocked in the creating thread
// and every thread started after it.
#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

namespace kestrova {

class EsperaSinais {
public:
    /// Called once, on the waiting thread, with the signal and whether a sibling of the family sent it.
    using AoSinal = std::function<void(int sinal, bool pelaFamilia)>;

    explicit EsperaSinais(AoSinal aoSinal);
    ~EsperaSinais() = default; // the thread stops within 200 ms
    EsperaSinais(const EsperaSinais&) = delete;
    EsperaSinais& operator=(const EsperaSinais&) = delete;

    /// The stop was asked by a sibling, which is ending the family itself.
    bool pelaFamilia() const { return m_pelaFamilia; }

private:
    sigset_t m_sinais{};
    std::atomic<bool> m_pelaFamilia{false};
    std::jthread m_thread;
};

} // namespace kestrova
