#include "shell/LacoTemporizadores.h"

#include <algorithm>

namespace kestrova {

void LacoTemporizadores::adicionar(Temporizador& temporizador, std::function<void()> aoDisparar) {
    m_itens.push_back(Item{&temporizador, std::move(aoDisparar), 0, {}});
}

void LacoTemporizadores::despertar(Temporizador& temporizador) {
    {
        std::lock_guard lock(m_mutex);
        if (std::find(m_despertados.begin(), m_despertados.end(), &temporizador) == m_despertados.end())
            m_despertados.push_back(&temporizador);
    }
    m_cv.notify_all();
}

void LacoTemporizadores::executar(std::stop_token parar) {
    using clock = std::chrono::steady_clock;
    std::vector<Temporizador*> despertados;
    while (!parar.stop_requested()) {
        auto agora = clock::now();
        {
            std::lock_guard lock(m_mutex);
            despertados.swap(m_despertados);
        }
        Item* proximo = nullptr;
        for (auto& item : m_itens) {
            if (item.geracaoVista != item.temporizador->geracao()) {
                item.geracaoVista = item.temporizador->geracao();
                item.vence = agora + item.temporizador->Interval();
            }
            if (!item.temporizador->Enabled()) continue;
            // Handlers run on this thread only, so none is running now: a wake seen here finds the timer
            // re-armed by the handler that was running when it came.
            if (std::find(despertados.begin(), despertados.end(), item.temporizador) != despertados.end())
                item.vence = agora;
            if (!proximo || item.vence < proximo->vence) proximo = &item;
        }
        despertados.clear();
        const auto haDespertar = [this] { return !m_despertados.empty(); };
        if (!proximo) {
            // Nothing armed: wait for the stop request or a wake (a handler re-arms its timer itself, so
            // this happens only when every timer was left disabled).
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, parar, haDespertar);
            continue;
        }
        if (proximo->vence > agora) {
            std::unique_lock lock(m_mutex);
            m_cv.wait_until(lock, parar, proximo->vence, haDespertar);
            continue;
        }
        // Like a window timer, the next countdown starts when the event is delivered.
        proximo->vence = agora + proximo->temporizador->Interval();
        proximo->aoDisparar();
    }
}

} // namespace kestrova
