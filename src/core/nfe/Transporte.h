#pragma once
// Transport group (transp): carrier, retained ICMS on freight, vehicle, trailers, volumes.
#include <cstdint>
#include <string>
#include <vector>

#include "nfe/Decimal.h"

namespace kestrova::nfe {

/// Written when any field is filled.
struct TTransporta {
    std::string CNPJCPF;
    std::string xNome;
    std::string IE;
    std::string xEnder;
    std::string xMun;
    std::string UF;
};

/// Written when vServ or CFOP is filled.
struct TRetTransp {
    Decimal vServ, vBCRet, pICMSRet, vICMSRet;
    std::string CFOP;
    int cMunFG = 0;
};

/// veicTransp (written when placa is filled) and each reboque.
struct TVeiculo {
    std::string placa;
    std::string UF;
    std::string RNTC;
};

struct TVol {
    std::int64_t qVol = 0; // 0 leaves it out
    std::string esp;
    std::string marca;
    std::string nVol;
    Decimal pesoL, pesoB;            // left out when zero
    std::vector<std::string> lacres; // nLacre of each seal
};

struct TTransp {
    int modFrete = 0;
    TTransporta transporta;
    TRetTransp retTransp;
    TVeiculo veicTransp;
    std::vector<TVeiculo> reboque;
    std::string vagao;
    std::string balsa;
    std::vector<TVol> vol;
};

} // namespace kestrova::nfe
