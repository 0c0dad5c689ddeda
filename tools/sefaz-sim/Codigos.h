#pragma once
// Status codes (cStat) the simulator answers and their standard texts.
#include <string>

namespace kestrova::sefazsim {

/// Standard text of a status code; "Rejeição: Erro não catalogado" for one the simulator does not know.
std::string motivoPadrao(int cStat);

} // namespace kestrova::sefazsim
