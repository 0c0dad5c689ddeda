#pragma once
// The parties of a note: emitter, recipient, withdrawal/delivery places, authorized XML readers and
// the technical responsible. CNPJ/CPF fields take either: the writer picks the tag by length
// (11 characters: CPF; otherwise CNPJ, alphanumeric CNPJs included).
#include <string>

namespace kestrova::nfe {

struct TEndereco {
    std::string xLgr;
    std::string nro;
    std::string xCpl;
    std::string xBairro;
    int cMun = 0;
    std::string xMun;
    std::string UF;
    int CEP = 0;      // written with 8 digits (leading zeros kept); 0 leaves it out where optional
    int cPais = 1058; // 0 leaves it out
    std::string xPais = "BRASIL";
    std::string fone; // only its digits are written
};

struct TEmit {
    std::string CNPJCPF;
    std::string xNome;
    std::string xFant;
    TEndereco EnderEmit = [] {
        TEndereco e;
        e.nro = "SEM NUMERO";
        return e;
    }();
    std::string IE;
    std::string IEST;
    std::string IM;
    std::string CNAE; // written only with IM, as the layout pairs them
    int CRT = 1;
};

struct TDest {
    std::string CNPJCPF;
    std::string idEstrangeiro; // used when CNPJCPF is empty
    std::string xNome;
    TEndereco EnderDest;
    int indIEDest = 1;
    std::string IE;
    std::string ISUF;
    std::string IM;
    std::string email;
};

/// retirada / entrega; written when CNPJCPF or xLgr is filled.
struct TLocal {
    std::string CNPJCPF;
    std::string xNome;
    std::string xLgr;
    std::string nro;
    std::string xCpl;
    std::string xBairro;
    int cMun = 0;
    std::string xMun;
    std::string UF;
    int CEP = 0;
    int cPais = 0;
    std::string xPais;
    std::string fone;
    std::string email;
    std::string IE;
};

struct TAutXML {
    std::string CNPJCPF;
};

struct TInfRespTec {
    std::string CNPJ;
    std::string xContato;
    std::string email;
    std::string fone;
    std::string idCSRT; // with CSRT, gives idCSRT and hashCSRT = base64(SHA-1(CSRT + key))
    std::string CSRT;   // secret: never written, only its hash
};

} // namespace kestrova::nfe
