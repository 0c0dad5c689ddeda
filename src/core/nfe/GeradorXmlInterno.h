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
// The reform's types: TDec1302RTC takes exactly two decimals, TDec_0302_04RTC two to four,
// TDec1104RTC four; the same places as the older types, named apart so the writer reads as the layout.
inline constexpr Casas RTC_V = D2;
inline constexpr Casas RTC_P = TX;
inline constexpr Casas RTC_Q = Q4;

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
void escreverImposto(EscritorXml& w, const TNFe& nota, const TDet& det);
/// The reform groups, each at its place in the layout: IS and IBSCBS at the end of imposto, vItem and
/// DFeReferenciado at the end of det, gCompraGov after NFref, ISTot, IBSCBSTot and vNFTot at the end of
/// total. Absent optionals write nothing.
void escreverImpostosReforma(EscritorXml& w, const TDet& det);
void escreverFimDoItemReforma(EscritorXml& w, const TDet& det);
void escreverCompraGov(EscritorXml& w, const TCompraGov& g);
void escreverTotaisReforma(EscritorXml& w, const TTotal& t);
void escreverDet(EscritorXml& w, const TNFe& nota, const TDet& det, bool primeiro, const OpcoesXml& opcoes);

} // namespace kestrova::nfe::detalhe
