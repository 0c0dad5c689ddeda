#pragma once
// The workers of the polling cycle: a bounded set of threads, each with a core of its own (database
// connections, request exchange, fiscal engine) built the first time it is needed. The cycle hands them
// companies with work; a company is served by one worker at a time, so its requests keep their order,
// while another company's turn goes on beside it (one company waiting on its SEFAZ delays no other).
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/AtendimentoEmpresa.h"

namespace kestrova {

struct NucleoEmissor;

class TrabalhadoresCiclo {
public:
    using Fabrica = std::function<std::unique_ptr<NucleoEmissor>()>;
    /// Called on the worker's thread when a company's turn ended because the database was lost.
    using AoPerderBanco = std::function<void(const std::string& motivo)>;

    TrabalhadoresCiclo(int quantidade, Fabrica fabrica, ContextoCiclo& ciclo, AoPerderBanco aoPerderBanco);
    /// Waits for the turns in progress (see encerrar).
    ~TrabalhadoresCiclo();
    TrabalhadoresCiclo(const TrabalhadoresCiclo&) = delete;
    TrabalhadoresCiclo& operator=(const TrabalhadoresCiclo&) = delete;

    int quantidade() const { return static_cast<int>(m_threads.size()); }

    /// Queues the company's turn; false (and nothing queued) when the company is already waiting for a
    /// worker or being served.
    bool entregar(TrabalhoEmpresa trabalho);
    bool ocupada(const std::string& chaveCnpj) const;
    /// Blocks until no company is waiting or being served.
    void aguardarOcioso();
    /// Drops the turns not started yet and waits for those in progress, which stop before their next
    /// request when the cycle says the program is ending. Idempotent.
    void encerrar();

private:
    void trabalha(std::size_t indice, std::stop_token parar);

    /// A worker's mailbox: the turn handed to it while it waited.
    struct Vaga {
        std::condition_variable_any cv;
        std::optional<TrabalhoEmpresa> trabalho;
    };

    Fabrica m_fabrica;
    ContextoCiclo& m_ciclo;
    AoPerderBanco m_aoPerderBanco;
    mutable std::mutex m_mutex;
    std::condition_variable m_ocioso;
    std::deque<TrabalhoEmpresa> m_fila;  // turns waiting for a worker
    std::vector<std::unique_ptr<Vaga>> m_vagas;
    // Idle workers, the last one to finish on top: it gets the next turn, so the cores already built
    // serve the work and the others are never built (or are given back after a while).
    std::vector<std::size_t> m_ociosos;
    std::set<std::string> m_ocupadas; // company keys queued or in service
    bool m_encerrando = false;
    std::vector<std::jthread> m_threads;
};

} // namespace kestrova
