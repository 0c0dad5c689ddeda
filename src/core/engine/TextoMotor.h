#pragma once
// Small text and path helpers shared by the engine's source files.
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrova::motor {

/// Blanks (spaces, tabs, line ends) removed at both ends.
std::string Apara(std::string_view texto);
/// The child of a folder named without regard to case: an existing entry of that name in any case,
/// else the name as given.
std::filesystem::path FilhoSemCaixa(const std::filesystem::path& pasta, const std::string& nome);

} // namespace kestrova::motor
