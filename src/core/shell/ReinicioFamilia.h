#pragma once
// The restart request of the ERP: every program of the family is stopped, the company's exchange
// folders are emptied of waiting files and the family is started again. A shell script does it
// (Restart.sh in the program folder, rewritten on every request), because it must outlive the program
// that writes it; under systemd the service manager starts this program again instead.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Tempos.h"

namespace kestrova {

namespace log {
class Log;
}

/// A program of the family to start again: its command line and working folder, as it was running.
struct ProgramaReiniciado {
    std::vector<std::string> argv;
    std::filesystem::path pasta;
};

struct ScriptReinicio {
    std::filesystem::path executavel;             // this program's binary: ends the family by name
    std::vector<std::string> nomes;               // the family's executable names, in stopping order
    std::vector<int> pids;                        // programs of the family that are not known by name
    std::filesystem::path pastaEntrada;           // the exchange folder's "-fil"
    std::filesystem::path pastaRespostas;         // the exchange folder's "-Resp"
    std::vector<ProgramaReiniciado> reiniciar;    // started again, the supervisor first
    std::filesystem::path log;                    // where the restarted programs write their output
};

/// The text of Restart.sh. Every path and argument is quoted for the shell: nothing in a folder name
/// or a command line can become shell text.
std::string TextoRestart(const ScriptReinicio& s, const platform::Tempos& tempos);

/// The programs of the family running now (found by executable name) and this program, each with its
/// command line and working folder; this program first.
std::vector<ProgramaReiniciado> FamiliaEmExecucao(std::vector<int>* pidsForaDoNome = nullptr);

/// The restart of the family for the company's exchange folder (configured form, converted by
/// `pastaLocal`). Writes Restart.sh in the program folder and starts it in a session of its own; the
/// script ends this program too. Under systemd (INVOCATION_ID set) the siblings are ended here, the
/// folders emptied, and the program ends with exit status 75 for the service manager to start it again.
/// Throws std::runtime_error when the script cannot be written or started.
void Restart_Emissor(const std::filesystem::path& pastaPrograma, const std::filesystem::path& pastaTroca,
                     const platform::Tempos& tempos, log::Log& log);

} // namespace kestrova
