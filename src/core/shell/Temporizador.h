#pragma once
// A timer as the program's windows know it: enabled flag and interval, where every change of
// either restarts the countdown. The object only holds the state; whoever drives the program
// (the service loop, a Qt timer, a test calling the handler directly) fires it.
#include <chrono>
#include <cstdint>
#include <functional>

namespace kestrova {

class Temporizador {
public:
    using ms = std::chrono::milliseconds;

    Temporizador(ms intervalo, bool ativo) : m_intervalo(intervalo), m_ativo(ativo) {}

    bool Enabled() const { return m_ativo; }
    ms Interval() const { return m_intervalo; }
    void setEnabled(bool ativo);
    void setInterval(ms intervalo);
    /// Grows with every change; a driver restarts its countdown when it sees a new value.
    std::uint64_t geracao() const { return m_geracao; }

    /// Called after every change, on the thread that made it.
    std::function<void()> aoMudar;

private:
    ms m_intervalo;
    bool m_ativo;
    std::uint64_t m_geracao = 1;
};

} // namespace kestrova
