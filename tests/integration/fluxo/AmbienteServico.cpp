/*
 * Starts the service binary as a child process for each Servico and kills it on demand, and
 * prepares an installation for it: a webservice address table pointing at the simulator, fast
 * timings and four workers in the service's kestrova.ini, and a watchdog thread that runs from
 * set-up to tear-down. mataAoAcaso launches and kills Servico objects in rounds, updating the
 * phase the watchdog reports, while resposta, respondidos and autorizadas read what the ERP side
 * would see. The test thread and the watchdog share m_fase and m_terminou under m_mutexVigia.
 * TearDown must set m_terminou and notify before joining, or the join waits out the watchdog's ten
 * minutes.
 */
#include "fluxo/AmbienteServico.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "data/TdtmNFE_grd.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "infra/fb/Transaction.h"

namespace fs = std::filesystem;

namespace kestrova::teste {

// In the parent m_pid is the child's pid, or -1 if fork failed, which makes mata a no-op and vivo
// false. The child sends stdout and stderr to `saida`, keeping the inherited ones if the open
// fails, and execs the binary with --home and --role. _exit(127) ends a child whose exec failed,
// so it never returns into the test's own code.
Servico::Servico(const fs::path& home, const fs::path& saida, const std::string& papel) {
    const std::string binario = std::string(KESTROVA_BIN_DIR) + "/src/service/kestrova";
    m_pid = ::fork();
    if (m_pid == 0) {
        // O_APPEND means every run of one test adds to the same servico.txt, which the watchdog
        // tails.
        const int fd = ::open(saida.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::execl(binario.c_str(), binario.c_str(), "run", "--home", home.c_str(), "--role", papel.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
}

// Kills and then reaps the child so no zombie remains. Resetting m_pid to -1 makes a second call,
// such as the destructor's after an explicit mata, do nothing.
void Servico::mata() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    int st = 0;
    ::waitpid(m_pid, &st, 0);
    m_pid = -1;
}

bool Servico::vivo() const {
    // WNOHANG gives 0 while the child still runs. Once it has exited, this call reaps it and
    // returns its pid, so the result is false.
    return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0;
}

platform::Tempos AmbienteServico::temposDoServico() const {
    // Quick ticks and no pauses, so that kills land in every phase of the work rather than in waits.
    auto tempos = platform::Tempos::zerados();
    tempos.IntervaloTick = std::chrono::milliseconds(20);
    // The memory interval is not zeroed but keeps the value a default-constructed Tempos has.
    tempos.IntervaloMemoria = platform::Tempos{}.IntervaloMemoria;
    return tempos;
}

// m_terminou is reset and the watchdog started before the base set-up, so a hang there is caught
// too. The thread also keeps running after a skip or fatal failure, and TearDown stops it.
void AmbienteServico::SetUp() {
    m_terminou = false;
    m_vigia = std::thread([this] { vigia(); });
    AmbienteFluxo::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The service is its own process: the address table must point at the simulator itself.
    const fs::path tabela = m_inst->pasta().path() / "webservices";
    fs::create_directories(tabela);
    fs::copy_file(pastaTabela() / "autorizadores.csv", tabela / "autorizadores.csv");
    {
        std::ofstream out(tabela / "enderecos.csv", std::ios::binary);
        out << std::regex_replace(le(pastaTabela() / "enderecos.csv"), std::regex("https://[^/,]+/"),
                                  m_sim->base() + "/");
    }
    auto& nfe = app->nfe();
    ASSERT_TRUE(nfe.dtmConectBanco(true));
    nfe.CnpjCorrente = kCnpjFluxo;
    app->motor().Ini_WriteString("WebService", "PastaWebServices", tabela.string());
    ASSERT_TRUE(nfe.dtmNFECommit());

    // These settings must be saved to kestrova.ini under home before any Servico starts, since the
    // service is given that home with --home.
    auto& ini = m_inst->inst().settings;
    temposDoServico().gravar(ini);
    // The service serves its companies side by side, as installed.
    ini.set("Ciclo", "Trabalhadores", "4");
    ini.save(m_inst->home() / "kestrova.ini");
}

void AmbienteServico::TearDown() {
    fase("encerramento");
    // The installation's own connections are closed under the watchdog too: a hang shows there as well.
    AmbienteFluxo::TearDown();
    {
        // Setting the flag under the lock ensures the watchdog's predicate check cannot miss it
        // between its check and its wait.
        std::lock_guard trava(m_mutexVigia);
        m_terminou = true;
    }
    m_fimVigia.notify_all();
    if (m_vigia.joinable()) m_vigia.join();
}

void AmbienteServico::fase(std::string texto) {
    std::lock_guard trava(m_mutexVigia);
    m_fase = std::move(texto);
}

void AmbienteServico::vigia() {
    constexpr auto limite = std::chrono::minutes(10);
    std::unique_lock trava(m_mutexVigia);
    if (m_fimVigia.wait_for(trava, limite, [this] { return m_terminou; })) return;
    std::string ultimas;
    {
        std::ifstream in(saida());
        std::vector<std::string> linhas;
        for (std::string l; std::getline(in, l);)
            linhas.push_back(std::move(l));
        for (std::size_t i = linhas.size() > 40 ? linhas.size() - 40 : 0; i < linhas.size(); ++i)
            ultimas += linhas[i] + "\n";
    }
    std::fprintf(stderr, "[ vigia    ] o teste passou de %d minutos em \"%s\"; últimas linhas do serviço:\n%s",
                 static_cast<int>(limite.count()), m_fase.c_str(), ultimas.c_str());
    std::fflush(stderr);
    std::abort();
}

// For a file invoice the first answer file is taken. Otherwise the last of the queue answers is
// taken, and nullopt is returned when there is none.
std::optional<std::string> AmbienteServico::resposta(const Pedido& p) {
    // Whole files only: the service writes answers under a hidden name and renames them.
    if (p.porArquivo) return respostaArquivo(p.numero, 1);
    auto r = respostas(p.numero);
    if (r.empty()) return std::nullopt;
    return r.back();
}

int AmbienteServico::respondidos(const std::vector<Pedido>& pedidos) {
    int n = 0;
    for (const auto& p : pedidos)
        n += resposta(p).has_value();
    return n;
}

// Counts status 2 rows over the whole notas table, for every company.
long long AmbienteServico::autorizadas() {
    fb::Transaction tx(conexaoErp());
    const auto n = tx.queryOne("SELECT COUNT(*) FROM notas WHERE status = 2").at(0).asInt();
    tx.commit();
    return n;
}

std::string AmbienteServico::mataAoAcaso(const Quedas& q, std::mt19937& gerador,
                                         const std::function<long long()>& progresso,
                                         const std::function<bool()>& pronto) {
    // The distributions are copied because drawing from one changes its state, and `q` is const.
    auto inicio = q.inicio, depois = q.depois, mais = q.mais;
    std::string andamento;
    // `pronto` is checked before each round; left empty, it never stops the loop early.
    for (int rodada = 1; rodada <= q.rodadas && !(pronto && pronto()); ++rodada) {
        fase("rodada " + std::to_string(rodada) + " de " + std::to_string(q.rodadas) + ": " + andamento);
        Servico s(m_inst->home(), saida(), q.papel);
        if (rodada % 2 == 1) {
            const int ms = inicio(gerador);
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            andamento += std::to_string(ms) + "ms";
        } else {
            // Example: progress 10 with `mais` drawing 3 gives a target of 13. The loop polls
            // every 3 ms until the target is reached, `q.espera` runs out or the service has died.
            const long long alvo = progresso() + mais(gerador);
            const auto limite = std::chrono::steady_clock::now() + q.espera;
            while (progresso() < alvo && std::chrono::steady_clock::now() < limite && s.vivo())
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            const int ms = depois(gerador);
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            andamento += "+" + std::to_string(ms) + "ms";
        }
        s.mata();
        // Each round adds e.g. "250ms:4 " for an odd round or "+37ms:9 " for an even one: the
        // pause, then the progress after the kill.
        andamento += ":" + std::to_string(progresso()) + " ";
    }
    return andamento;
}

std::mt19937 AmbienteServico::geradorSemeado() {
    // The steady clock's tick count is truncated to unsigned, and the seed is also recorded and
    // printed so a failing run can be repeated.
    const auto semente = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    RecordProperty("semente", std::to_string(semente));
    std::cout << "[ semente  ] " << semente << std::endl;
    return std::mt19937(semente);
}

void AmbienteServico::relataRetomadas(const std::vector<std::pair<std::string, std::string>>& contagens) {
    const std::string log = le(m_inst->home() / "log" / "kestrova.log");
    std::string resumo;
    for (const auto& [rotulo, texto] : contagens) {
        std::size_t n = 0;
        // The next search starts at i + 1, so overlapping occurrences count separately.
        for (auto i = log.find(texto); i != std::string::npos; i = log.find(texto, i + 1))
            ++n;
        resumo += (resumo.empty() ? "" : ", ") + rotulo + " " + std::to_string(n);
    }
    RecordProperty("retomadas", resumo);
    std::cout << "[ retomadas] " << resumo << std::endl;
}

// The first "chave=" anywhere in the text is taken. The value runs up to the next CR, or to the
// end when there is none, since npos - inicio reaches past it: "cStat=100\r\n" gives "100".
std::string valor(const std::string& resposta, const std::string& chave) {
    const auto i = resposta.find(chave + "=");
    if (i == std::string::npos) return {};
    const auto inicio = i + chave.size() + 1;
    return resposta.substr(inicio, resposta.find('\r', inicio) - inicio);
}

} // namespace kestrova::teste
