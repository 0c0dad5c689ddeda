#pragma once
// The code of the day from the key alone, for the maker's tool (the installation's side is SenhaDoDia
// in frmfunczvk.h, which reads the key from the settings).
#include <string>
#include <string_view>

#include "util/frmfunczvk.h"

namespace kestrova {

/// The ten-digit code of that date for that key; empty for an empty key.
std::string SenhaDoDiaComChave(std::string_view chave, const DataHora& data);

} // namespace kestrova
