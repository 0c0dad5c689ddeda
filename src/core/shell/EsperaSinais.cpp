/*
 * SIGTERM and SIGINT are blocked here and taken by sigtimedwait on a jthread, which hands the
 * first one to the callback and then ends.
 */
#include "shell/EsperaSinais.h"

#include <pthread.h>

#include "shell/Papeis.h"

namespace kestrova {

EsperaSinais::EsperaSinais(AoSinal aoSinal) {
    sigemptyset(&m_sinais);
    sigaddset(&m_sinais, SIGTERM);
    sigaddset(&m_sinais, SIGINT);
    pthread_sigmask(SIG_BLOCK, &m_sinais, nullptr);
    m_thread = std::jthread([this, aoSinal = std::move(aoSinal)](std::stop_token fim) {
        const timespec espera{0, 200 * 1000 * 1000};
        while (!fim.stop_requested()) {
            siginfo_t info{};
            // The 200 ms timeout makes this return -1 regularly, so the loop can see the stop
            // request.
            int sinal = sigtimedwait(&m_sinais, &info, &espera);
            if (sinal != SIGTERM && sinal != SIGINT) continue;
            m_pelaFamilia = processoDaFamilia(info.si_pid);
            if (aoSinal) aoSinal(sinal, m_pelaFamilia);
            return;
        }
    });
}

} // namespace kestrova
