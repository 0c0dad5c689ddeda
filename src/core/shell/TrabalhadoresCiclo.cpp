/*
 * Runs a fixed number of threads that serve one company's turn at a time. entregar hands a turn
 * straight to the mailbox of the last worker to go idle, or queues it when none is idle. A
 * company's key stays in m_ocupadas from hand-over until its turn ends, which refuses a second
 * turn for it and lets aguardarOcioso wait for the set to empty. Each worker builds its core
 * through the factory on its first turn, reconnects it after a lost database and reports the loss
 * through the callback. It drops the core after five idle minutes.
 */
#include "shell/TrabalhadoresCiclo.h"

#include <chrono>

#include "data/TdtmNFE_grd.h"
#include "exchange/TfrmFiles.h"
#include "infra/log/Conditions.h"
#include "infra/log/Log.h"
#include "shell/NucleoEmissor.h"
#include "util/Cnpj.h"

namespace kestrova {

namespace {
constexpr const char* kFonte = "ciclo";
constexpr auto kOciosoLibera = std::chrono::minutes(5);
} // namespace

TrabalhadoresCiclo::TrabalhadoresCiclo(int quantidade, Fabrica fabrica, ContextoCiclo& ciclo,
                                       AoPerderBanco aoPerderBanco)
    : m_fabrica(std::move(fabrica)), m_ciclo(ciclo), m_aoPerderBanco(std::move(aoPerderBanco)) {
    // Every mailbox exists before any thread starts, so m_vagas never grows while workers index
    // it.
    for (int i = 0; i < quantidade; ++i)
        m_vagas.push_back(std::make_unique<Vaga>());
    for (std::size_t i = 0; i < m_vagas.size(); ++i)
        m_threads.emplace_back([this, i](std::stop_token parar) { trabalha(i, parar); });
}

TrabalhadoresCiclo::~TrabalhadoresCiclo() { encerrar(); }

bool TrabalhadoresCiclo::entregar(TrabalhoEmpresa trabalho) {
    const std::string chave = ChaveCnpj(trabalho.empresa.cnpj_emi);
    std::lock_guard lock(m_mutex);
    // The insert both checks and reserves the key: a company already queued or in service gets
    // false, and nothing is queued.
    if (m_encerrando || !m_ocupadas.insert(chave).second) return false;
    if (m_ociosos.empty()) {
        m_fila.push_back(std::move(trabalho));
        return true;
    }
    // The back is the worker that went idle last, the one most likely to have a core already
    // built.
    const std::size_t i = m_ociosos.back();
    m_ociosos.pop_back();
    // The turn is stored and the worker removed from m_ociosos under m_mutex, so the worker's wait
    // predicate sees the turn and no second turn reaches the same mailbox.
    m_vagas[i]->trabalho = std::move(trabalho);
    m_vagas[i]->cv.notify_one();
    return true;
}

bool TrabalhadoresCiclo::ocupada(const std::string& chaveCnpj) const {
    std::lock_guard lock(m_mutex);
    return m_ocupadas.count(chaveCnpj) > 0;
}

void TrabalhadoresCiclo::aguardarOcioso() {
    std::unique_lock lock(m_mutex);
    m_ocioso.wait(lock, [this] { return m_ocupadas.empty(); });
}

void TrabalhadoresCiclo::encerrar() {
    {
        std::lock_guard lock(m_mutex);
        m_encerrando = true;
        // Queued turns give back their keys, so aguardarOcioso does not wait for them;
        // m_encerrando makes entregar refuse new ones.
        for (const auto& t : m_fila) m_ocupadas.erase(ChaveCnpj(t.empresa.cnpj_emi));
        m_fila.clear();
    }
    // A stop request wakes a waiting worker (its wait holds the stop token).
    for (auto& t : m_threads) t.request_stop();
    for (auto& t : m_threads)
        if (t.joinable()) t.join();
    m_ocioso.notify_all();
}

void TrabalhadoresCiclo::trabalha(std::size_t indice, std::stop_token parar) {
    // The core belongs to this thread alone; reconectar outlives a turn, so a loss in one turn
    // makes the next reconnect first.
    std::unique_ptr<NucleoEmissor> nucleo;
    bool reconectar = false;
    Vaga& vaga = *m_vagas[indice];
    for (;;) {
        TrabalhoEmpresa trabalho;
        {
            std::unique_lock lock(m_mutex);
            if (parar.stop_requested()) return;
            if (!m_fila.empty()) {
                trabalho = std::move(m_fila.front());
                m_fila.pop_front();
            } else {
                // The worker lists itself as idle before waiting; entregar takes the index out and
                // fills the mailbox.
                m_ociosos.push_back(indice);
                // True when a turn arrived; false after five minutes without one or on a stop
                // request.
                const bool veio = vaga.cv.wait_for(lock, parar, kOciosoLibera, [&] { return vaga.trabalho.has_value(); });
                if (!veio) {
                    // Leaving the idle list under the lock keeps entregar from handing a turn to a
                    // worker that is stopping or dropping its core.
                    std::erase(m_ociosos, indice);
                    if (parar.stop_requested()) return;
                    // Idle for long: the core (connections, engine, certificate) is given back until the
                    // next turn, so an idle program holds little.
                    lock.unlock();
                    // The core is destroyed outside the lock, so closing its connections does not
                    // hold up entregar or the other workers.
                    nucleo.reset();
                    continue;
                }
                trabalho = std::move(*vaga.trabalho);
                vaga.trabalho.reset();
                if (parar.stop_requested()) {
                    // Handed over as the program was ending: it stays for the next run.
                    m_ocupadas.erase(ChaveCnpj(trabalho.empresa.cnpj_emi));
                    if (m_ocupadas.empty()) m_ocioso.notify_all();
                    return;
                }
            }
        }
        const std::string chave = ChaveCnpj(trabalho.empresa.cnpj_emi);
        std::string motivo;
        bool bancoPerdido = false;
        try {
            if (!nucleo) {
                // A new core starts with reconectar set, so it connects before its first turn.
                nucleo = m_fabrica();
                reconectar = true;
            }
            if (reconectar) {
                nucleo->nfe->dtmConectBanco(false);
                if (!nucleo->nfe->dtmConectBanco(true)) {
                    bancoPerdido = true;
                    motivo = "sem conexão com o banco NF-e";
                } else {
                    // Cleared only on success; after a failed connection the next turn tries
                    // again.
                    reconectar = false;
                }
            }
            if (!bancoPerdido) {
                AtendimentoEmpresa atendimento(m_ciclo, *nucleo->nfe, *nucleo->files);
                bancoPerdido = !atendimento.atende(trabalho, motivo);
            }
        } catch (const std::exception& e) {
            // The core could not be built (the management database away, for instance): the company's
            // work waits for the next tick.
            m_ciclo.condicoes.start("trabalhador", log::Level::Error,
                                    std::string("trabalhador do ciclo sem núcleo: ") + e.what());
            bancoPerdido = true;
            motivo = e.what();
        }
        if (!bancoPerdido) m_ciclo.condicoes.end("trabalhador", "trabalhador do ciclo com núcleo de novo");
        if (bancoPerdido) {
            reconectar = true;
            try {
                // A throwing callback is caught, so the thread goes on and the company's key is
                // still released below.
                if (m_aoPerderBanco) m_aoPerderBanco(motivo);
            } catch (const std::exception& e) {
                m_ciclo.log.error(kFonte, std::string("ao registrar a perda do banco: ") + e.what());
            }
        }
        {
            std::lock_guard lock(m_mutex);
            // Releasing the key last lets the company be handed over again; an empty set wakes
            // aguardarOcioso.
            m_ocupadas.erase(chave);
            if (m_ocupadas.empty()) m_ocioso.notify_all();
        }
    }
}

} // namespace kestrova
