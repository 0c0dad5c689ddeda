#pragma once
// Document masks for CEP, CNPJ and CPF. The weekday names and the sleep of this group live in
// frmfunczvk.h (DiaDaSemana, Aguarda) and are reachable from here.
#include <string>
#include <string_view>

#include "util/frmfunczvk.h"

namespace kestrova {

/// kind "CEP" 99.999-999, "CNPJ" 99.999.999/9999-99, "CPF" 999.999.999-99 (any case); other kinds
/// give "". Groups are cut from the characters kept, separators are written even when characters are
/// missing, characters beyond the mask are dropped. CEP and CPF keep digits only; CNPJ keeps digits
/// and letters (ChaveCnpj), so an alphanumeric CNPJ keeps its letters.
std::string Mascara(std::string_view texto, std::string_view tipo);

/// kind "F" (exact case): the CPF mask; anything else: the CNPJ mask. The text is used as given.
std::string MascaraDocumento(std::string_view digitos, std::string_view tipo);

} // namespace kestrova
