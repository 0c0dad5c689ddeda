#pragma once
// Business rules of the authorizer on the content of a note that the schema cannot express: the
// emission date window and the check digit of the GTINs.
#include <chrono>
#include <optional>
#include <string>

#include "infra/xml/Document.h"

namespace kestrova::sefazsim {

struct Recusa {
    int cStat = 0;
    std::string xMotivo;
};

/// 228 when dhEmi is more than 30 days before the receipt, 703 when it is more than 5 minutes after it.
std::optional<Recusa> confereDataEmissao(const std::string& dhEmi, std::chrono::system_clock::time_point recebimento);

/// GTIN-8, -12, -13 or -14 whose last digit is the standard's check digit of the others.
bool gtinValido(const std::string& gtin);

/// 611 for the first item whose cEAN has a wrong check digit, 612 for its cEANTrib; "SEM GTIN" passes.
std::optional<Recusa> confereGtins(const xml::Node& infNFe);

} // namespace kestrova::sefazsim
