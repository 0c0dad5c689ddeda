#include "shell/LacoTemporizadores.h"

namespace kestrova {

void LacoTemporizadores::adicionar(Temporizador& temporizador, std::function<void()> aoDisparar) {
    m_itens.push_back(Item{&temporizador, std::move(aoDisparar), 0, {}});
}

void LacoTemporizadores::executar(std::stop_token parar) {
    using clock = std::chrono::steady_clock;
    while (!parar.stop_requested()) {
        auto agora = clock::now();
        Item* proximo = nullptr;
        for (auto& item : m_itens) {
            if (item.geracaoVista != item.temporizador->geracao()) {
                item.geracaoVista = item.temporizador->geracao();
                item.vence = agora + item.temporizador->Interval();
            }
            if (!item.temporizador->Enabled()) continue;
            if (!proximo || item.vence < proximo->vence) proximo = &item;
        }
        if (!proximo) {
            // Nothing armed: wait for the stop request (a handler re-arms its timer itself, so this
            // happens only when every timer was left disabled).
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, parar, [] { return false; });
            continue;
        }
        if (proximo->vence > agora) {
            std::unique_lock lock(m_mutex);
            m_cv.wait_until(lock, parar, proximo->vence, [] { return false; });
            continue;
        }
        // Like a window timer, the next countdown starts when the event is delivered.
        proximo->vence = agora + proximo->temporizador->Interval();
        proximo->aoDisparar();
    }
}

} // namespace kestrova
