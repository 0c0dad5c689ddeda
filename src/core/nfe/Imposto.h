#pragma once
// Item taxes (det/imposto) and the returned-IPI group. The ICMS group is flat as the builders fill
// it: the writer picks the layout group from CST (regime normal) or CSOSN (Simples Nacional) and
// writes the fields that group has.
#include <optional>
#include <string>

#include "nfe/Decimal.h"
#include "nfe/ImpostoReforma.h"

namespace kestrova::nfe {

struct TICMS {
    int orig = 0;
    std::string CST;   // "00","02","10","15","20","30","40","41","50","51","53","60","61","70","90"
    std::string CSOSN; // "101","102","103","201","202","203","300","400","500","900"
    int modBC = 0;
    Decimal pRedBC, vBC, pICMS, vICMS;
    Decimal vBCFCP, pFCP, vFCP;
    int modBCST = 0;
    Decimal pMVAST, pRedBCST, vBCST, pICMSST, vICMSST;
    Decimal vBCFCPST, pFCPST, vFCPST;
    Decimal vICMSDeson;
    int motDesICMS = 0;
    std::optional<int> indDeduzDeson;
    Decimal vICMSSTDeson;
    int motDesICMSST = 0;
    // Single-phase fuel ICMS (CST 02, 15, 53, 61).
    Decimal qBCMono, adRemICMS, vICMSMono;
    Decimal qBCMonoReten, adRemICMSReten, vICMSMonoReten;
    Decimal pRedAdRem;
    int motRedAdRem = 0;
    Decimal vICMSMonoOp, vICMSMonoDif, qBCMonoDif, adRemICMSDif;
    Decimal qBCMonoRet, adRemICMSRet, vICMSMonoRet;
    // Deferral (CST 51).
    std::string cBenefRBC;
    Decimal vICMSOp, pDif, vICMSDif, pFCPDif, vFCPDif, vFCPEfet;
    // Retained earlier by substitution (CST 60, CSOSN 500, ICMSST).
    Decimal vBCSTRet, pST, vICMSSubstituto, vICMSSTRet;
    Decimal vBCFCPSTRet, pFCPSTRet, vFCPSTRet;
    Decimal pRedBCEfet, vBCEfet, pICMSEfet, vICMSEfet;
    // Shared operation (ICMSPart, CST 10/90): written as ICMSPart when UFST is filled.
    Decimal pBCOp;
    std::string UFST;
    // ICMS passed on by substitution (ICMSST, CST 41/60): written as ICMSST when repasseST is set
    // or a destination value is filled.
    bool repasseST = false;
    Decimal vBCSTDest, vICMSSTDest;
    // Simples Nacional credit.
    Decimal pCredSN, vCredICMSSN;
};

/// Written when any base or rate is filled.
struct TICMSUFDest {
    Decimal vBCUFDest, vBCFCPUFDest, pFCPUFDest, pICMSUFDest, pICMSInter, pICMSInterPart;
    Decimal vFCPUFDest, vICMSUFDest, vICMSUFRemet;
};

/// Written when CST is filled: IPITrib for 00/49/50/99 (by quantity when qUnid or vUnid is filled),
/// IPINT otherwise.
struct TIPI {
    std::string clEnq; // not part of layout 4.00; kept for the builders, never written
    std::string CNPJProd;
    std::string cSelo;
    long long qSelo = 0;
    std::string cEnq = "999";
    std::string CST;
    Decimal vBC, qUnid, vUnid, pIPI, vIPI;
};

/// Written when any value is filled or the item has an import declaration.
struct TII {
    Decimal vBC, vDespAdu, vII, vIOF;
};

/// PIS and COFINS: written when CST is filled; Aliq (01/02), Qtde (03), NT (04-09) or Outr (49-99,
/// by quantity when qBCProd or vAliqProd is filled).
struct TPIS {
    std::string CST;
    Decimal vBC, pPIS, qBCProd, vAliqProd, vPIS;
};
struct TPISST { // written when any value is filled
    Decimal vBC, pPIS, qBCProd, vAliqProd, vPIS;
    std::optional<int> indSomaPISST;
};
struct TCOFINS {
    std::string CST;
    Decimal vBC, pCOFINS, qBCProd, vAliqProd, vCOFINS;
};
struct TCOFINSST {
    Decimal vBC, pCOFINS, qBCProd, vAliqProd, vCOFINS;
    std::optional<int> indSomaCOFINSST;
};

/// Service tax: written (in place of ICMS) when cListServ is filled.
struct TISSQN {
    Decimal vBC, vAliq, vISSQN;
    int cMunFG = 0;
    std::string cListServ; // "14.01"
    Decimal vDeducao, vOutro, vDescIncond, vDescCond, vISSRet;
    int indISS = 1;
    std::string cServico;
    int cMun = 0;  // 0 leaves it out
    int cPais = 0; // 0 leaves it out
    std::string nProcesso;
    int indIncentivo = 2;
};

struct TImposto {
    Decimal vTotTrib; // left out when zero
    TICMS ICMS;
    TIPI IPI;
    TII II;
    TISSQN ISSQN;
    TPIS PIS;
    TPISST PISST;
    TCOFINS COFINS;
    TCOFINSST COFINSST;
    TICMSUFDest ICMSUFDest;
    std::optional<TISRTC> IS;
    std::optional<TIBSCBS> IBSCBS;
};

/// Written when pDevol or vIPIDevol is filled.
struct TImpostoDevol {
    Decimal pDevol;
    Decimal vIPIDevol;
};

} // namespace kestrova::nfe
