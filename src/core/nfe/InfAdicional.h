#pragma once
// Closing groups of infNFe: intermediary, additional information, export, purchase; and the NFC-e
// supplementary group outside infNFe.
#include <string>
#include <vector>

namespace kestrova::nfe {

struct TInfIntermed { // written when CNPJ is filled
    std::string CNPJ;
    std::string idCadIntTran;
};

struct TObs {
    std::string xCampo;
    std::string xTexto;
};

struct TProcRef {
    std::string nProc;
    int indProc = 0;
    std::string tpAto;
};

struct TInfAdic { // written when anything is filled
    std::string infAdFisco;
    std::string infCpl;
    std::vector<TObs> obsCont;
    std::vector<TObs> obsFisco;
    std::vector<TProcRef> procRef;
};

struct TExporta { // written when UFSaidaPais is filled
    std::string UFSaidaPais;
    std::string xLocExporta;
    std::string xLocDespacho;
};

struct TCompra { // written when anything is filled
    std::string xNEmp;
    std::string xPed;
    std::string xCont;
};

struct TInfNFeSupl { // NFC-e: written (outside the signed infNFe) when qrCode is filled
    std::string qrCode;
    std::string urlChave;
};

} // namespace kestrova::nfe
