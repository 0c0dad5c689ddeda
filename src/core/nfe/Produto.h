#pragma once
// Product group of an item (det/prod) with its detail groups: import declaration (DI/adi), export
// detail, tracking, vehicle, medicine, weapon and fuel.
#include <cstdint>
#include <string>
#include <vector>

#include "nfe/DataHora.h"
#include "nfe/Decimal.h"

namespace kestrova::nfe {

struct TAdi {
    int nAdicao = 0; // 0 leaves it out
    int nSeqAdic = 0;
    std::string cFabricante;
    Decimal vDescDI;
    std::string nDraw;
};

struct TDI {
    std::string nDI;
    Data dDI;
    std::string xLocDesemb;
    std::string UFDesemb;
    Data dDesemb;
    int tpViaTransp = 1;
    Decimal vAFRMM;
    int tpIntermedio = 1;
    std::string CNPJ; // acquirer or ordering party (CPF by length)
    std::string UFTerceiro;
    std::string cExportador;
    std::vector<TAdi> adi;
};

struct TDetExport {
    std::string nDraw;
    std::string nRE; // exportInd is written when nRE, chNFe or qExport is filled
    std::string chNFe;
    Decimal qExport;
};

struct TRastro {
    std::string nLote;
    Decimal qLote;
    Data dFab;
    Data dVal;
    std::string cAgreg;
};

struct TVeicProd {
    int tpOp = 1;
    std::string chassi, cCor, xCor, pot, cilin, pesoL, pesoB, nSerie, tpComb, nMotor, CMT, dist;
    int anoMod = 0;
    int anoFab = 0;
    std::string tpPint;
    int tpVeic = 0;
    int espVeic = 0;
    std::string VIN;
    int condVeic = 1;
    std::string cMod;
    std::string cCorDENATRAN;
    int lota = 0;
    int tpRest = 0;
    bool preenchido() const { return !chassi.empty(); }
};

struct TMed {
    std::string cProdANVISA;
    std::string xMotivoIsencao;
    Decimal vPMC;
    // Batch values of the layouts before 4.00; kept for the builders, not written (4.00 has rastro).
    std::string nLote;
    Decimal qLote;
    Data dFab;
    Data dVal;
};

struct TArma {
    int tpArma = 0;
    std::string nSerie;
    std::string nCano;
    std::string descr;
};

struct TOrigComb {
    int indImport = 0;
    int cUFOrig = 0;
    Decimal pOrig;
};

struct TEncerrante {
    int nBico = 0; // the group is written when nBico or nTanque is set
    int nBomba = 0;
    int nTanque = 0;
    Decimal vEncIni;
    Decimal vEncFin;
};

struct TComb {
    std::int64_t cProdANP = 0; // 0: no fuel group
    std::string descANP;
    Decimal pGLP, pGNn, pGNi, vPart;
    std::string CODIF;
    Decimal qTemp;
    std::string UFCons;
    Decimal qBCProd, vAliqProd, vCIDE; // CIDE, written when any is not zero
    TEncerrante encerrante;
    Decimal pBio;
    std::vector<TOrigComb> origComb;
    // Values of older layouts the builders still set; not part of layout 4.00.
    Decimal vBCICMS, vICMS, vBCICMSST, vICMSST, vBCICMSSTDest, vICMSSTDest, vBCICMSSTCons, vICMSSTCons;
    std::string UFcons;
};

struct TProd {
    std::string cProd;
    std::string cEAN; // empty is written as "SEM GTIN"
    std::string cBarra;
    std::string xProd;
    std::string NCM;
    std::vector<std::string> NVE;
    std::string CEST;
    std::string indEscala;
    std::string CNPJFab;
    std::string cBenef;
    std::string EXTIPI;
    std::string CFOP;
    std::string uCom;
    Decimal qCom;
    Decimal vUnCom;
    Decimal vProd;
    std::string cEANTrib; // empty is written as "SEM GTIN"
    std::string cBarraTrib;
    std::string uTrib;
    Decimal qTrib;
    Decimal vUnTrib;
    Decimal vFrete, vSeg, vDesc, vOutro; // left out when zero
    int indTot = 1;
    std::vector<TDI> DI;
    std::vector<TDetExport> detExport;
    std::string xPed;
    std::string nItemPed;
    std::string nFCI;
    std::vector<TRastro> rastro;
    // Specific products: at most one kind per item (layout choice); med takes one entry.
    TVeicProd veicProd;
    std::vector<TMed> med;
    std::vector<TArma> arma;
    TComb comb;
    std::string nRECOPI;
};

} // namespace kestrova::nfe
