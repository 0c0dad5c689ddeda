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
    for (int i = 0; i < quantidade; ++i)
        m_threads.emplace_back([this](std::stop_token parar) { trabalha(parar); });
}

TrabalhadoresCiclo::~TrabalhadoresCiclo() { encerrar(); }

bool TrabalhadoresCiclo::entregar(TrabalhoEmpresa trabalho) {
    const std::string chave = ChaveCnpj(trabalho.empresa.cnpj_emi);
    {
        std::lock_guard lock(m_mutex);
        if (m_encerrando || !m_ocupadas.insert(chave).second) return false;
        m_fila.push_back(std::move(trabalho));
    }
    m_temTrabalho.notify_one();
    return true;
}

bool TrabalhadoresCiclo::ocupada(const std::string& chaveCnpj) const {
    std::lock_guard lock(m_mutex);
    return m_ocupadas.count(chaveCnpj) > 0;
}

std::size_t TrabalhadoresCiclo::pendentes() const {
    std::lock_guard lock(m_mutex);
    return m_ocupadas.size();
}

void TrabalhadoresCiclo::aguardarOcioso() {
    std::unique_lock lock(m_mutex);
    m_ocioso.wait(lock, [this] { return m_ocupadas.empty(); });
}

void TrabalhadoresCiclo::encerrar() {
    {
        std::lock_guard lock(m_mutex);
        m_encerrando = true;
        for (const auto& t : m_fila) m_ocupadas.erase(ChaveCnpj(t.empresa.cnpj_emi));
        m_fila.clear();
    }
    for (auto& t : m_threads) t.request_stop();
    m_temTrabalho.notify_all();
    for (auto& t : m_threads)
        if (t.joinable()) t.join();
    m_ocioso.notify_all();
}

void TrabalhadoresCiclo::trabalha(std::stop_token parar) {
    std::unique_ptr<NucleoEmissor> nucleo;
    bool reconectar = false;
    for (;;) {
        TrabalhoEmpresa trabalho;
        {
            std::unique_lock lock(m_mutex);
            if (!m_temTrabalho.wait_for(lock, parar, kOciosoLibera, [this] { return !m_fila.empty(); })) {
                if (parar.stop_requested()) return;
                // Idle for long: the core (connections, engine, certificate) is given back until the next
                // turn, so an idle program holds little.
                lock.unlock();
                nucleo.reset();
                continue;
            }
            trabalho = std::move(m_fila.front());
            m_fila.pop_front();
        }
        const std::string chave = ChaveCnpj(trabalho.empresa.cnpj_emi);
        std::string motivo;
        bool bancoPerdido = false;
        try {
            if (!nucleo) {
                nucleo = m_fabrica();
                reconectar = true;
            }
            if (reconectar) {
                nucleo->nfe->dtmConectBanco(false);
                if (!nucleo->nfe->dtmConectBanco(true)) {
                    bancoPerdido = true;
                    motivo = "sem conexão com o banco NF-e";
                } else {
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
                if (m_aoPerderBanco) m_aoPerderBanco(motivo);
            } catch (const std::exception& e) {
                m_ciclo.log.error(kFonte, std::string("ao registrar a perda do banco: ") + e.what());
            }
        }
        {
            std::lock_guard lock(m_mutex);
            m_ocupadas.erase(chave);
            if (m_ocupadas.empty()) m_ocioso.notify_all();
        }
    }
}

} // namespace kestrova
