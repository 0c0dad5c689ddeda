/*
 * Restarts the running family of programs. Restart_Emissor collects the command line and working
 * folder of each running member by scanning /proc. It writes them into a shell script through
 * TextoRestart and launches that script detached, so the script can also stop this process. Under
 * systemd (INVOCATION_ID present), it instead stops the siblings by name, empties the two exchange
 * folders, and exits with 75.
 */
#include "shell/ReinicioFamilia.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "exchange/ArquivosTroca.h"
#include "infra/log/Log.h"
#include "platform/Processos.h"
#include "shell/Papeis.h"
#include "update/ArquivosLocais.h"

namespace kestrova {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFonte = "restart";
// What systemd's Restart=on-failure reads as "start me again".
constexpr int kSaidaParaReiniciar = 75;

using update::aspasShell;
using update::segundosShell;

// Splits /proc/<pid>/cmdline at NUL bytes into arguments. An unreadable or vanished process yields
// an empty vector.
std::vector<std::string> leCmdline(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> r;
    std::string parte;
    while (std::getline(in, parte, '\0'))
        r.push_back(parte);
    return r;
}

// Reads the working folder from the cwd link and falls back to "/" when it cannot be read, so the
// restart line still has a folder to cd into.
fs::path pastaDe(int pid) {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
    return ec ? fs::path("/") : p;
}

// Regular files directly in the folder; subfolders stay, as "del /q folder\*.*" leaves them.
void esvazia(const fs::path& pasta, log::Log& log) {
    std::error_code ec;
    // Iteration stops at the first directory-iteration error. A file that cannot be removed is
    // logged, and the loop goes on.
    for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) {
        std::error_code e2;
        if (it->is_regular_file(e2) && !fs::remove(it->path(), e2) && e2)
            log.warning(kFonte, "não apagado: " + it->path().string() + ": " + e2.message());
    }
}

} // namespace

// The script runs in this order: stop each executable by name with a pause after each, stop the
// pid-only programs, delete the files in both folders, pause, then start every program again in
// the background.
std::string TextoRestart(const ScriptReinicio& s, const platform::Tempos& tempos) {
    std::string t = "#!/bin/sh\n"
                    "# Restart of the Kestrova family asked for by the ERP; rewritten on every request.\n"
                    "# Each program ends its request in hand (SIGTERM), and is killed after the limit.\n";
    const std::string espera = std::to_string(tempos.LimiteRestartParada.count());
    for (const auto& nome : s.nomes) {
        t += aspasShell(s.executavel.string()) + " familia encerra --nome " + aspasShell(nome) +
             " --espera " + espera + "\n";
        t += "sleep " + segundosShell(tempos.PausaRestartEntreParadas) + "\n";
    }
    for (int pid : s.pids) {
        // A program of the family started under another name (kestrova --role ...): by its pid.
        t += "kill -TERM " + std::to_string(pid) + " 2>/dev/null\n";
        // The wait polls every 0.1 s for (count+99)/100 rounds. For example, a limit count of 250
        // gives 3 rounds before SIGKILL, which is sent whether or not the process is still alive;
        // errors are silenced because it may already be gone.
        t += "i=0; while kill -0 " + std::to_string(pid) + " 2>/dev/null && [ $i -lt " +
             std::to_string((tempos.LimiteRestartParada.count() + 99) / 100) +
             " ]; do sleep 0.1; i=$((i+1)); done\n";
        t += "kill -KILL " + std::to_string(pid) + " 2>/dev/null\n";
    }
    // -maxdepth 1 -type f deletes only regular files directly in each folder and leaves
    // subfolders, as esvazia does.
    for (const auto& pasta : {s.pastaEntrada, s.pastaRespostas})
        t += "find " + aspasShell(pasta.string()) + " -maxdepth 1 -type f -delete\n";
    t += "sleep " + segundosShell(tempos.PausaRestartAntesInicio) + "\n";
    for (const auto& p : s.reiniciar) {
        // Each program restarts in its own working folder under a new session, with stdin closed
        // and output appended to the restart log. The subshell is backgrounded so the script moves
        // on to the next program.
        std::string linha = "(cd " + aspasShell(p.pasta.string()) + " && exec setsid";
        for (const auto& a : p.argv)
            linha += " " + aspasShell(a);
        linha += " </dev/null >>" + aspasShell(s.log.string()) + " 2>&1) &\n";
        t += linha;
    }
    return t;
}

// This process is listed first. It goes into pidsForaDoNome only when its argv[0] is not a role's
// executable name (e.g. started as `kestrova --role nota`), because the script cannot end it by
// name.
std::vector<ProgramaReiniciado> FamiliaEmExecucao(std::vector<int>* pidsForaDoNome) {
    std::vector<ProgramaReiniciado> r;
    const int eu = static_cast<int>(::getpid());
    r.push_back({leCmdline(eu), pastaDe(eu)});
    if (pidsForaDoNome && !ehExecutavelDaFamilia(r.front().argv.empty() ? "" : r.front().argv.front()))
        pidsForaDoNome->push_back(eu);
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), fim; !ec && it != fim; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        // Only all-digit /proc entries are processes; entries such as "self" are skipped.
        if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::stoi(n);
        // Other processes count only when the file name of their argv[0] is a role's executable
        // name.
        if (pid == eu || !processoDaFamilia(pid)) continue;
        auto argv = leCmdline(pid);
        // A process that ended between the listing and the read has an empty cmdline and is
        // dropped.
        if (!argv.empty()) r.push_back({std::move(argv), pastaDe(pid)});
    }
    return r;
}

void Restart_Emissor(const fs::path& pastaPrograma, const fs::path& pastaTroca,
                     const platform::Tempos& tempos, log::Log& log) {
    const fs::path entrada = FilhoSemCaixa(pastaTroca, "-fil");
    const fs::path respostas = FilhoSemCaixa(pastaTroca, "-Resp");
    // The order the family has always been stopped in: printing and mail first, the issuers last.
    std::vector<std::string> nomes;
    for (Papel p : {Papel::Danfe, Papel::Email, Papel::Principal, Papel::Nota, Papel::Nfce})
        nomes.emplace_back(descricao(p).executavel);

    if (std::getenv("INVOCATION_ID")) {
        // Under systemd a script started from here would end with this program's unit: the siblings are
        // ended and the folders emptied here, and the service manager starts this program again.
        log.warning(kFonte, "reinício pedido: encerrando a família e saindo para o systemd iniciar de novo");
        for (const auto& nome : nomes)
            platform::EncerraProcesso(nome, tempos.LimiteRestartParada);
        esvazia(entrada, log);
        esvazia(respostas, log);
        // 75 is the status the unit's Restart=on-failure restarts on. std::_Exit ends the process
        // at once, without destructors or atexit handlers.
        std::_Exit(kSaidaParaReiniciar);
    }

    ScriptReinicio s;
    std::error_code ec;
    // The script calls this binary to end the others by name, so its path is required. A failure
    // throws before anything is written.
    s.executavel = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::runtime_error("reinício: executável do programa não encontrado: " + ec.message());
    s.nomes = nomes;
    s.pastaEntrada = entrada;
    s.pastaRespostas = respostas;
    // This is a snapshot taken before the script exists, so programs started after this point are
    // not restarted.
    s.reiniciar = FamiliaEmExecucao(&s.pids);
    fs::create_directories(pastaPrograma / "log", ec);
    s.log = pastaPrograma / "log" / "restart.log";

    const fs::path script = pastaPrograma / "Restart.sh";
    {
        // Written under a temporary name, given owner-only permissions, then renamed over
        // Restart.sh, so a partly written file never takes the script's name.
        const fs::path temp = pastaPrograma / "Restart.sh.novo";
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << TextoRestart(s, tempos);
        out.close();
        if (!out) throw std::runtime_error("reinício: " + temp.string() + " não pôde ser gravado");
        fs::permissions(temp, fs::perms::owner_all, fs::perm_options::replace, ec);
        fs::rename(temp, script, ec);
        if (ec)
            throw std::runtime_error("reinício: " + script.string() +
                                     " não pôde ser gravado: " + ec.message());
    }
    // The log message lists each program's command line joined by spaces, one per line, without
    // the shell quoting the script uses.
    std::string linhas;
    for (const auto& p : s.reiniciar) {
        std::string cmd;
        for (const auto& a : p.argv)
            cmd += (cmd.empty() ? "" : " ") + a;
        linhas += "\n  " + cmd;
    }
    log.warning(kFonte, "reinício pedido: " + script.string() + " encerra a família, esvazia " +
                            entrada.string() + " e " + respostas.string() + " e inicia de novo:" + linhas);
    // After this pause the script is launched and the function returns normally; the script later
    // ends this process.
    platform::pausa(tempos.PausaAntesRestart);

    // The script runs in a session of its own and outlives this program, which it ends.
    if (!update::iniciaDesligado({"/bin/sh", script.string()}, s.log))
        throw std::runtime_error("reinício: o script " + script.string() + " não pôde ser iniciado");
}

} // namespace kestrova
