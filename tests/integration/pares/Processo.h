#pragma once
// Runs a helper program to its end for the test peers' fixtures (no shell in between).
#include <string>
#include <utility>
#include <vector>

namespace kestrova::teste {

/// Runs `argumentos` (the first is the executable's path) and waits; returns its exit code (-1 when
/// killed) and what it wrote on standard output and error.
std::pair<int, std::string> executa(std::vector<std::string> argumentos);

} // namespace kestrova::teste
