#pragma once
// The headless program: `kestrova [run] [--home DIR] [--role PAPEL]`. Starts like the desktop program,
// without a display, and runs the polling cycle until SIGTERM or SIGINT, which end it between ticks.
#include <string>
#include <vector>

namespace kestrova::servico {

/// argv0 is the name the program was started under (the role when --role is absent); args are the
/// arguments after "run" (or all of them). Returns the exit status.
int Executa(const std::string& argv0, const std::vector<std::string>& args);

} // namespace kestrova::servico
