/*
 * Runs the listener loop on its own thread: it attaches, registers the queue event, then
 * alternates between waiting for events and probing the idle attachment. Any exception drops the
 * attachment, and the loop pauses with a doubling delay before attaching again. The destructor,
 * the loop and the cleanup guard share m_parar and m_vigia under m_mutex, so a stop request can
 * interrupt a wait that is blocked.
 */
#include "data/OuvinteFila.h"

#include <algorithm>
#include <exception>

#include "infra/fb/EventWatcher.h"
#include "infra/fb/Transaction.h"
#include "infra/log/Conditions.h"

namespace kestrova::data {

OuvinteFila::OuvinteFila(log::Log& log, fb::ConnectParams params, std::function<void()> aoAvisar,
                         Opcoes opcoes)
    : m_log(log), m_params(std::move(params)), m_aoAvisar(std::move(aoAvisar)), m_opcoes(opcoes) {
    // The thread starts last, in the constructor body, so every member it reads is already
    // initialised.
    m_thread = std::thread([this] { executa(); });
}

OuvinteFila::~OuvinteFila() {
    {
        std::lock_guard lock(m_mutex);
        m_parar = true;
        // The interrupt is done under the lock, and the loop clears m_vigia under the same mutex
        // before the watcher is destroyed, so the pointer is never used after the watcher is gone.
        if (m_vigia) m_vigia->interrupt();
    }
    m_cv.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

bool OuvinteFila::pausa(std::chrono::milliseconds duracao) {
    std::unique_lock lock(m_mutex);
    // The predicate makes wait_for return true when m_parar is set; negating it means true when
    // the whole pause passed.
    return !m_cv.wait_for(lock, duracao, [this] { return m_parar; });
}

void OuvinteFila::avisa() {
    ++m_avisos;
    try {
        if (m_aoAvisar) m_aoAvisar();
    } catch (const std::exception& e) {
        m_log.warning(kOrigem, std::string("aviso da fila não entregue: ") + e.what());
    }
}

void OuvinteFila::executa() {
    log::Conditions condicoes(m_log, kOrigem);
    const std::string chave = "banco";
    auto espera = m_opcoes.esperaInicial;
    bool perdeu = false;
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_parar) return;
        }
        try {
            auto conexao = fb::Connection::attach(m_params);
            fb::EventWatcher vigia(conexao, {kEvento});
            {
                std::lock_guard lock(m_mutex);
                // A stop requested during attach ends here, before the watcher is published.
                if (m_parar) return;
                m_vigia = &vigia;
            }
            // Cleared before the watcher goes, whatever ends the loop below.
            struct Solta {
                OuvinteFila& o;
                ~Solta() {
                    std::lock_guard lock(o.m_mutex);
                    o.m_vigia = nullptr;
                }
            } solta{*this};
            m_escutando = true;
            espera = m_opcoes.esperaInicial;
            condicoes.end(chave, "pedidos novos da fila avisados pelo banco de novo");
            // The rows committed while nobody listened.
            if (perdeu) avisa();
            perdeu = false;
            bool confirmar = false;
            for (;;) {
                // With the defaults, an event leads to a 25 ms wait and then one more call;
                // otherwise the wait is the 5 s probe interval.
                const auto eventos = vigia.wait(confirmar ? m_opcoes.confirmacao : m_opcoes.verificacao);
                {
                    std::lock_guard lock(m_mutex);
                    if (m_parar) return;
                }
                if (!eventos.empty()) {
                    avisa();
                    confirmar = true;
                    continue;
                }
                if (confirmar) {
                    // The commit behind the last event is surely visible by now.
                    confirmar = false;
                    avisa();
                    continue;
                }
                // Nothing for a while: make sure the attachment is still there.
                fb::Transaction tx(conexao);
                tx.query("SELECT 1 FROM RDB$DATABASE");
                tx.commit();
            }
        } catch (const std::exception& e) {
            m_escutando = false;
            perdeu = true;
            condicoes.start(chave, log::Level::Warning,
                            std::string("sem aviso do banco para pedidos novos da fila (") + e.what() +
                                "); a fila é lida a cada tick e o aviso é tentado de novo");
        }
        if (!pausa(espera)) return;
        // With the defaults the pauses run 500 ms, 1 s, 2 s, 4 s, 8 s, 16 s, then 30 s for every
        // later failure.
        espera = std::min(espera * 2, m_opcoes.esperaMaxima);
    }
}

} // namespace kestrova::data
