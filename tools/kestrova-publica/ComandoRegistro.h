#pragma once
// kestrova-publica registro: signs an update record with the maker's key and, when asked, publishes it
// into the update database.
#include <iosfwd>
#include <string>
#include <vector>

namespace kestrova::publica {

/// The arguments after "registro"; 0 on success, 2 for bad usage, 1 for a failure (message on `err`).
int ComandoRegistro(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace kestrova::publica
