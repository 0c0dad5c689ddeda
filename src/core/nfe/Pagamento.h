#pragma once
// Billing (cobr: fat, dup) and payment (pag: detPag with card, vTroco).
#include <optional>
#include <string>
#include <vector>

#include "nfe/DataHora.h"
#include "nfe/Decimal.h"

namespace kestrova::nfe {

/// Written when nFat, vOrig or vLiq is filled (then vOrig, vDesc and vLiq are all written).
struct TFat {
    std::string nFat;
    Decimal vOrig, vDesc, vLiq;
};

struct TDup {
    std::string nDup;
    Data dVenc;
    Decimal vDup;
};

struct TCobr {
    TFat fat;
    std::vector<TDup> dup;
};

/// Written when tpIntegra is set.
struct TCard {
    std::optional<int> tpIntegra;
    std::string CNPJ;
    std::string tBand; // "01".."99"
    std::string cAut;
    std::string CNPJReceb;
    std::string idTermPag;
};

struct TDetPag {
    std::optional<int> indPag;
    std::string tPag = "01";
    std::string xPag;
    Decimal vPag;
    Data dPag;
    std::string CNPJPag; // written with UFPag
    std::string UFPag;
    TCard card;
};

/// An empty detPag list is written as one "90" (no payment) of 0.00: the layout needs one entry.
struct TPag {
    std::vector<TDetPag> detPag;
    Decimal vTroco; // left out when zero
};

} // namespace kestrova::nfe
