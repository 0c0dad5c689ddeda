#pragma once
// Shared pieces of the note writer (GeradorXml*.cpp only).
#include <string>
#include <initializer_list>

#include "nfe/EscritorXml.h"
#include "nfe/GeradorXml.h"

namespace kestrova::nfe::detalhe {

inline constexpr Casas D2{2, 2};   // TDec_1302 and relatives: money
inline constexpr Casas TX{2, 4};   // TDec_0302a04: rates
inline constexpr Casas P2{2, 2};   // TDec_0302Max100
inline constexpr Casas Q4{4, 4};   // TDec_1104(v), TDec_1204(v): quantities
inline constexpr Casas D3{3, 3};   // TDec_1203, TDec_0803v
inline constexpr Casas U10{2, 10}; // TDec_1110v: unit values

/// CNPJ or CPF tag by length (11 characters: CPF). Empty: nothing unless obrigatorio (then an empty
/// CNPJ, which schema validation reports).
void cnpjCpf(EscritorXml& w, const std::string& valor, bool obrigatorio, const char* tagCnpj = "CNPJ",
             const char* tagCpf = "CPF");

std::string somenteDigitos(const std::string& texto);

/// True when any of the values is present (not zero).
bool algum(std::initializer_list<const Decimal*> valores);
/// "det[n]/<grupo>: " for the messages that name where an item went wrong.
std::string local(const TDet& det, const char* grupo);
/// det/imposto of an item.
void escreverImposto(EscritorXml& w, const TDet& det);
void escreverDet(EscritorXml& w, const TNFe& nota, const TDet& det, bool primeiro, const OpcoesXml& opcoes);

} // namespace kestrova::nfe::detalhe
