#pragma once
// Comparing and folding texts without regard to case, the way every name the program matches is
// compared (process names, file and folder names, request fields). Texts are UTF-8; the case of ASCII
// letters and of the accented letters of Latin-1 is folded, so "MARÇO" equals "março". The process
// helpers below util need it, so it lives on the lowest floor that names things.
#include <string>
#include <string_view>

namespace kestrova::platform {

std::string Maiusculas(std::string_view texto);
std::string Minusculas(std::string_view texto);
bool MesmoTexto(std::string_view a, std::string_view b);

} // namespace kestrova::platform
