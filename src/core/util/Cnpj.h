#pragma once
// The company key. Since July 2026 a CNPJ may be alphanumeric: twelve characters 0-9/A-Z, then two
// numeric check digits. Reducing a CNPJ to digits only would turn such a key into another, wrong one.
#include <string>
#include <string_view>

namespace kestrova {

/// Keeps digits and letters (letters upper-cased) and drops punctuation; a numeric CNPJ gives exactly
/// SomenteDigitos.
std::string ChaveCnpj(std::string_view cnpj);

/// Fourteen characters after ChaveCnpj, twelve of 0-9/A-Z and two check digits, each check digit by
/// module 11 (weights 2 to 9 from the right) over the values ASCII code - 48. A CNPJ of one repeated
/// character is refused.
bool CnpjValido(std::string_view cnpj);

} // namespace kestrova
