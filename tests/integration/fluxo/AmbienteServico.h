#pragma once
// The issuer as the real service process (`kestrova run --role nota`) against the simulator, for the tests
// that kill it, or kill the database under it, and then look at what every request got.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fluxo/AmbienteFluxo.h"

namespace kestrova::teste {

/// `kestrova run` in a role (the invoice role unless told), as its own process; killed with SIGKILL when
/// destroyed.
class Servico {
public:
    Servico(const std::filesystem::path& home, const std::filesystem::path& saida, const std::string& papel = "nota");
    ~Servico() { mata(); }
    Servico(const Servico&) = delete;
    Servico& operator=(const Servico&) = delete;

    /// SIGKILL: no handler runs, nothing is flushed or rolled back by the program itself.
    void mata();
    bool vivo() const;

private:
    int m_pid = -1;
};

class AmbienteServico : public AmbienteFluxo {
protected:
    void SetUp() override;
    void TearDown() override;
    /// What the test is doing, for the watchdog's report.
    void fase(std::string texto);
    /// The pauses the service runs with (written to its settings at set-up).
    virtual platform::Tempos temposDoServico() const;

    struct Pedido {
        long long numero;
        bool porArquivo;
    };

    /// Answers that reached the ERP: the unread row of a queue invoice, the file of a file invoice.
    std::optional<std::string> resposta(const Pedido& p);
    int respondidos(const std::vector<Pedido>& pedidos);
    /// Invoices SEFAZ's authorization was recorded for, as the ERP could count them.
    long long autorizadas();
    std::filesystem::path saida() const { return m_inst->pasta().path() / "servico.txt"; }

    /// A random generator seeded from the clock; the seed is recorded as the test's property "semente" and
    /// printed, so that a failing run can be repeated.
    std::mt19937 geradorSemeado();
    /// How the runs of the service are killed.
    struct Quedas {
        std::string papel = "nota";
        int rodadas = 6;
        std::uniform_int_distribution<int> inicio{20, 400}; // ms into an odd round (start-up, first tick)
        std::uniform_int_distribution<int> depois{0, 120};  // ms after the progress an even round waits for
        std::uniform_int_distribution<int> mais{1, 5};      // how far that progress must move
        std::chrono::seconds espera{20};                    // the longest an even round waits for it
    };
    /// Runs the service again and again, each run killed with SIGKILL: odd rounds at a random moment of the
    /// start-up and first tick (and of the hand-back of what the last run left), even rounds a random few
    /// milliseconds after `progresso` moved by a random step, which lands inside staging, signing, sending
    /// and answering. Stops early once `pronto` says so. Returns what ended each run and the progress
    /// after it.
    std::string mataAoAcaso(const Quedas& q, std::mt19937& gerador, const std::function<long long()>& progresso,
                            const std::function<bool()>& pronto = {});
    /// What the runs met on their way, for the report: for each (label, text of the log) the times the
    /// service's log holds the text; recorded as the test's property "retomadas" and printed.
    void relataRetomadas(const std::vector<std::pair<std::string, std::string>>& contagens);

private:
    // A test that hangs (a database call that never returns) is ended by the watchdog with what it was doing
    // and the service's last lines, instead of by the runner's timeout with nothing to go on.
    void vigia();
    std::mutex m_mutexVigia;
    std::condition_variable m_fimVigia;
    bool m_terminou = false;
    std::string m_fase = "preparação";
    std::thread m_vigia;
};

/// The value of a key of an answer record, or empty.
std::string valor(const std::string& resposta, const std::string& chave);

} // namespace kestrova::teste
