#pragma once
// Which layout package a document follows: today's PL_009 or the consumption-tax reform's PL_010.
#include <string_view>

#include "nfe/DataHora.h"

namespace kestrova::nfe {

enum class Leiaute { PL_009, PL_010 };

/// The layout of a document issued on `emissao` under the company's "Geral"/"Leiaute" setting:
/// "PL_009" or "PL_010" as set; anything else (empty included) chooses by the date: PL_010 from
/// 2026-01-01, when filling IBS/CBS becomes a legal duty, PL_009 before. An empty date is today
/// (documents without an issue date: inutilização, status).
Leiaute LeiauteDoDocumento(std::string_view configurado, const Data& emissao);
/// The same for a note, by the dhEmi it carries (today when it has none that can be read); automatic
/// keeps a note that carries nothing of the reform (no reform group or finality, no CNPJ or key with
/// letters) in PL_009, where it is valid too.
Leiaute LeiauteDaNota(std::string_view configurado, std::string_view xmlNFe);

} // namespace kestrova::nfe
