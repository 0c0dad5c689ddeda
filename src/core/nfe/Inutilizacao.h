#pragma once
// Number voiding request (inutNFe, layout 4.00), written ready to be signed on infInut.
#include <string>

namespace kestrova::nfe {

struct TInutNFe {
    int tpAmb = 2;
    int cUF = 0;
    int ano = 0; // two digits are written
    std::string CNPJ;
    int mod = 55;
    int serie = 0;
    int nNFIni = 0;
    int nNFFin = 0;
    std::string xJust;

    /// "ID" + cUF(2) + ano(2) + CNPJ(14) + mod(2) + serie(3) + nNFIni(9) + nNFFin(9).
    std::string Id() const;
};

/// The inutNFe element (namespace declared on it, no XML declaration). Throws ErroGeracao.
std::string gerarXmlInutilizacao(const TInutNFe& inut, bool retirarAcentos = false);

} // namespace kestrova::nfe
