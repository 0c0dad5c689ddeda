#pragma once
// Totals of the note (total: ICMSTot, ISSQNtot, retTrib). They are written as given: the builders
// bring the totals the ERP staged.
#include <optional>
#include <string>

#include "nfe/DataHora.h"
#include "nfe/Decimal.h"
#include "nfe/ImpostoReforma.h"

namespace kestrova::nfe {

struct TICMSTot {
    Decimal vBC, vICMS, vICMSDeson;
    Decimal vFCPUFDest, vICMSUFDest, vICMSUFRemet; // left out when zero
    Decimal vFCP, vBCST, vST, vFCPST, vFCPSTRet;
    Decimal qBCMono, vICMSMono, qBCMonoReten, vICMSMonoReten, qBCMonoRet, vICMSMonoRet; // left out when zero
    Decimal vProd, vFrete, vSeg, vDesc, vII, vIPI, vIPIDevol, vPIS, vCOFINS, vOutro, vNF;
    Decimal vTotTrib; // left out when zero
};

/// Written when dCompet is set.
struct TISSQNtot {
    Decimal vServ, vBC, vISS, vPIS, vCOFINS;
    Data dCompet;
    Decimal vDeducao, vOutro, vDescIncond, vDescCond, vISSRet;
    std::optional<int> cRegTrib;
};

/// Written when any value is filled.
struct TRetTrib {
    Decimal vRetPIS, vRetCOFINS, vRetCSLL, vBCIRRF, vIRRF, vBCRetPrev, vRetPrev;
};

struct TTotal {
    TICMSTot ICMSTot;
    TISSQNtot ISSQNtot;
    TRetTrib retTrib;
    std::optional<TISTot> ISTot;
    std::optional<TIBSCBSTot> IBSCBSTot;
    std::optional<Decimal> vNFTot; // the note's total with the reform taxes, written when set
};

} // namespace kestrova::nfe
