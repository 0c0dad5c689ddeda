#pragma once
// Identification group (ide) of layout 4.00 with the referenced documents (NFref).
#include <optional>
#include <string>
#include <vector>

#include "nfe/DataHora.h"
#include "nfe/ImpostoReforma.h"

namespace kestrova::nfe {

struct TRefNF { // model 1/1A paper note
    int cUF = 0;
    std::string AAMM;
    std::string CNPJ;
    int mod = 1; // 1 or 2, written "01"/"02"
    int serie = 0;
    int nNF = 0;
};

struct TRefNFP { // rural producer's note
    int cUF = 0;
    std::string AAMM;
    std::string CNPJCPF; // the tag follows the length: 11 characters CPF, otherwise CNPJ
    std::string IE;
    std::string mod; // "01" or "04"
    int serie = 0;
    int nNF = 0;
};

struct TRefECF {     // fiscal coupon
    std::string mod; // "2B", "2C", "2D"
    std::string nECF;
    std::string nCOO;
};

/// One referenced document: the first kind filled, in the layout's order, is written.
struct TNFref {
    std::string refNFe;
    std::string refNFeSig;
    TRefNF refNF;
    TRefNFP refNFP;
    std::string refCTe;
    TRefECF refECF;
};

struct TIde {
    int cUF = 0;
    int cNF = 0; // 0: drawn when the XML is generated
    std::string natOp;
    int mod = 55;
    int serie = 0;
    int nNF = 0;
    DataHora dhEmi;
    DataHora dhSaiEnt; // left out when empty
    Data dPrevEntrega; // expected delivery (NF-e); left out when empty
    int tpNF = 1;
    int idDest = 1;
    int cMunFG = 0;
    int cMunFGIBS = 0; // left out when 0
    int tpImp = 1;
    int tpEmis = 1;
    int cDV = 0; // computed with the key
    int tpAmb = 2;
    int finNFe = 1;    // 5 credit note, 6 debit note
    std::string tpNFDebito;  // "01".."08", with finNFe 6; left out when empty
    std::string tpNFCredito; // "01".."06", with finNFe 5; left out when empty
    int indFinal = 0;
    int indPres = 0;
    std::optional<int> indIntermed;
    int procEmi = 0;
    std::string verProc = "KestrovaNFe";
    DataHora dhCont; // contingency: written with xJust when set
    std::string xJust;
    std::vector<TNFref> NFref;
    std::optional<TCompraGov> gCompraGov;
    int indPag = 0; // kept for the builders; not part of ide in layout 4.00 (detPag carries it)
};

} // namespace kestrova::nfe
