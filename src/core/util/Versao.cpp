/*
 * Gives the version text KESTROVA_VERSION as a std::string.
 */
#include "util/Versao.h"

namespace kestrova {
std::string versaoPrograma() { return KESTROVA_VERSION; }
} // namespace kestrova
