#pragma once
// Version of the program, as shown by --version and written as verProc where asked.
#include <string>

namespace kestrova {
std::string versaoPrograma();
}
