#pragma once
// Running processes found by executable name through /proc. A process's name is the one it was
// started under (the last part of argv[0]), because the role executables may be links to one binary;
// a process whose command line cannot be read is known by its executable file instead.
#include <chrono>
#include <string_view>

namespace kestrova::platform {

/// How many running processes carry this executable name (trimmed, ignoring case). At most 1000
/// processes are examined; processes that cannot be inspected are not counted.
int ContaProcessos(std::string_view nome);

/// Ends every other process with this executable name, or with this full path when the text holds a
/// folder part (compared with argv[0] made absolute and with the executable file). Never the calling
/// process. SIGTERM first; whatever is still running after `espera` gets SIGKILL. True when at least
/// one process ended. At most 1024 processes are examined.
bool EncerraProcesso(std::string_view nomeOuCaminho,
                     std::chrono::milliseconds espera = std::chrono::milliseconds(2000));

/// Keeps the process's memory, where passwords and keys live while in use, out of core files and out of
/// reach of other processes of the same user: core size limit 0 (soft and hard) and not dumpable.
/// Call first thing in main(). False when the system refused either.
bool ProtegeMemoriaDoProcesso();

} // namespace kestrova::platform
