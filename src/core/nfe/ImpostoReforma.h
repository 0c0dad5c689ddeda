#pragma once
// The consumption-tax reform groups (IBS, CBS and IS) of the item, the note and its totals. Each
// group is present exactly when the builders fill its optional: the writer writes what is present, in
// the layout's order, and nothing else. Money has two decimals, rates two to four, quantities four.
#include <optional>
#include <string>
#include <vector>

#include "nfe/Decimal.h"

namespace kestrova::nfe {

/// gDif: deferral of a share of the tax.
struct TDifRTC {
    Decimal pDif, vDif;
};
/// gDevTrib: tax given back to the buyer (pDevTrib is optional).
struct TDevTribRTC {
    std::optional<Decimal> pDevTrib;
    Decimal vDevTrib;
};
/// gRed: reduced rate.
struct TRedRTC {
    Decimal pRedAliq, pAliqEfet;
};

/// gIBSUF, gIBSMun and gCBS share this shape: rate, then the optional groups, then the value.
struct TTributoRTC {
    Decimal p; // pIBSUF / pIBSMun / pCBS
    std::optional<TDifRTC> gDif;
    std::optional<TDevTribRTC> gDevTrib;
    std::optional<TRedRTC> gRed;
    Decimal v; // vIBSUF / vIBSMun / vCBS
};

/// gALCZFMCBS (inside gCBS): free-trade-zone CBS.
struct TALCZFMCBS {
    int tpALCZFMCBS = 1;    // 1 or 2
    std::string nProcSuframa; // left out when empty
    Decimal pAliqEfetRegCBS, vTribRegCBS;
};

/// gTribRegular: what the regular taxation would be.
struct TTribRegular {
    std::string CSTReg, cClassTribReg;
    Decimal pAliqEfetRegIBSUF, vTribRegIBSUF, pAliqEfetRegIBSMun, vTribRegIBSMun, pAliqEfetRegCBS, vTribRegCBS;
};

/// gTribCompraGov: the taxes of a government purchase.
struct TTribCompraGov {
    Decimal pAliqIBSUF, vTribIBSUF, pAliqIBSMun, vTribIBSMun, pAliqCBS, vTribCBS;
};

/// gIBSCBS of the item.
struct TGIBSCBS {
    Decimal vBC;
    TTributoRTC gIBSUF, gIBSMun;
    Decimal vIBS;
    TTributoRTC gCBS;
    std::optional<TALCZFMCBS> gALCZFMCBS;
    std::optional<TTribRegular> gTribRegular;
    std::optional<TTribCompraGov> gTribCompraGov;
};

/// gIBSCBSMono: single-phase taxation (fuels); each subgroup present when filled.
struct TMonofasiaRTC {
    struct Padrao {
        Decimal qBCMono, adRemIBS, adRemCBS, vIBSMono, vCBSMono;
    };
    struct Reten {
        Decimal qBCMonoReten, adRemIBSReten, vIBSMonoReten, adRemCBSReten, vCBSMonoReten;
    };
    struct Ret {
        Decimal qBCMonoRet, adRemIBSRet, vIBSMonoRet, adRemCBSRet, vCBSMonoRet;
    };
    struct Dif {
        Decimal pDifIBS, vIBSMonoDif, pDifCBS, vCBSMonoDif;
    };
    std::optional<Padrao> gMonoPadrao;
    std::optional<Reten> gMonoReten;
    std::optional<Ret> gMonoRet;
    std::optional<Dif> gMonoDif;
    Decimal vTotIBSMonoItem, vTotCBSMonoItem;
};

struct TTransfCred {
    Decimal vIBS, vCBS;
};
struct TAjusteCompet {
    std::string competApur; // AAAA-MM
    Decimal vIBS, vCBS;
};
struct TEstornoCred {
    Decimal vIBSEstCred, vCBSEstCred;
};
/// gIBSCredPres / gCBSCredPres: the rate, then exactly one of the two values.
struct TCredPresRTC {
    Decimal pCredPres;
    std::optional<Decimal> vCredPres, vCredPresCondSus;
};
struct TCredPresOper {
    Decimal vBCCredPres;
    std::string cCredPres; // 2 digits
    std::optional<TCredPresRTC> gIBSCredPres, gCBSCredPres;
};
struct TCredPresIBSZFM {
    std::string competApur;
    int tpCredPresIBSZFM = 0;
    Decimal vCredPresIBSZFM;
};

/// IBSCBS of the item: CST and class, then at most one of the four main groups, the credit reversal
/// and at most one of the two presumed-credit groups.
struct TIBSCBS {
    std::string CST;        // 3 digits
    std::string cClassTrib; // 6 digits
    bool indDoacao = false;
    std::optional<TGIBSCBS> gIBSCBS;
    std::optional<TMonofasiaRTC> gIBSCBSMono;
    std::optional<TTransfCred> gTransfCred;
    std::optional<TAjusteCompet> gAjusteCompet;
    std::optional<TEstornoCred> gEstornoCred;
    std::optional<TCredPresOper> gCredPresOper;
    std::optional<TCredPresIBSZFM> gCredPresIBSZFM;
};

/// IS (selective tax) of the item; the values come all together or not at all.
struct TISRTC {
    std::string CSTIS, cClassTribIS;
    bool comValores = false;
    Decimal vBCIS, pIS;
    std::optional<Decimal> adRemIS;
    std::string uTrib; // with qTrib, left out when empty
    Decimal qTrib;
    Decimal vIS;
};

/// DFeReferenciado of the item.
struct TDFeReferenciado {
    std::string chaveAcesso;
    std::optional<int> nItem;
};

/// gCompraGov of ide: a purchase by a government body.
struct TCompraGov {
    int tpEnteGov = 0;
    Decimal pRedutor;
    int tpOperGov = 0;
    std::vector<std::string> refDFeAnt;
};

/// ISTot of the totals.
struct TISTot {
    Decimal vIS;
};

/// IBSCBSTot of the totals. gIBS and gCBS are written when the note has gIBSCBS items (or the ERP
/// staged them), gMono when it has single-phase items, gEstornoCred when any item reverses credit.
struct TIBSCBSTot {
    Decimal vBCIBSCBS;
    struct GIBS {
        Decimal vDifUF, vDevTribUF, vIBSUF;
        Decimal vDifMun, vDevTribMun, vIBSMun;
        Decimal vIBS, vCredPres, vCredPresCondSus;
    };
    struct GCBS {
        Decimal vDif, vDevTrib, vCBS, vCredPres, vCredPresCondSus;
    };
    struct GMono {
        Decimal vIBSMono, vCBSMono, vIBSMonoReten, vCBSMonoReten, vIBSMonoRet, vCBSMonoRet;
    };
    std::optional<GIBS> gIBS;
    std::optional<GCBS> gCBS;
    std::optional<GMono> gMono;
    std::optional<TEstornoCred> gEstornoCred;
};

} // namespace kestrova::nfe
