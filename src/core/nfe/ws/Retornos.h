#pragma once
// The answers of the SEFAZ web services read into values. Each reader takes the raw SOAP answer, finds
// the ret* element by name and copies the fields the flows rely on; the answer XML (the ret* element on
// its own) and the raw answer travel along. Broken or unexpected answers throw ErroSoap.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::nfe::ws {

struct RetConsStatServ {
    std::string tpAmb, verAplic, xMotivo, cUF, dhRecbto, tMed, dhRetorno, xObs;
    int cStat = 0;
    std::string xml;  // retConsStatServ
    std::string soap; // raw answer
};

/// Protocol of one note (protNFe/infProt).
struct ProtNFe {
    std::string tpAmb, verAplic, chNFe, dhRecbto, nProt, digVal, xMotivo, cMsg, xMsg;
    int cStat = 0;
    std::string xml; // protNFe
};

/// Answer of the lot send (retEnviNFe): synchronous with protNFe, or asynchronous with the receipt.
struct RetEnviNFe {
    std::string tpAmb, verAplic, xMotivo, cUF, dhRecbto, nRec, tMed;
    int cStat = 0;
    std::vector<ProtNFe> protNFe;
    std::string xml, soap;
};

struct RetConsReciNFe {
    std::string tpAmb, verAplic, nRec, xMotivo, cUF, dhRecbto, cMsg, xMsg;
    int cStat = 0;
    std::vector<ProtNFe> protNFe;
    std::string xml, soap;
};

/// Answer of the query by key (retConsSitNFe) with the note's protocol and its registered events.
struct RetConsSitNFe {
    std::string tpAmb, verAplic, xMotivo, cUF, dhRecbto, chNFe;
    int cStat = 0;
    std::optional<ProtNFe> protNFe;
    std::vector<std::string> procEventoNFe; // each procEventoNFe element as XML
    std::string xml, soap;
};

/// One event result (retEvento/infEvento).
struct RetEvento {
    std::string tpAmb, verAplic, cOrgao, xMotivo, chNFe, tpEvento, xEvento, nSeqEvento, CNPJDest, CPFDest,
        emailDest, dhRegEvento, nProt;
    int cStat = 0;
    std::string xmlInfEvento; // the infEvento group of the answer
    std::string xml;          // retEvento
};

struct RetEnvEvento {
    std::string idLote, tpAmb, verAplic, cOrgao, xMotivo;
    int cStat = 0;
    std::vector<RetEvento> retEvento;
    std::string xml, soap;
};

struct RetInutNFe {
    std::string tpAmb, verAplic, xMotivo, cUF, ano, CNPJ, CPF, mod, serie, nNFIni, nNFFin, dhRecbto, nProt;
    int cStat = 0;
    std::string xml, soap;
};

RetConsStatServ lerRetConsStatServ(std::string_view soap);
RetEnviNFe lerRetEnviNFe(std::string_view soap);
RetConsReciNFe lerRetConsReciNFe(std::string_view soap);
RetConsSitNFe lerRetConsSitNFe(std::string_view soap);
RetEnvEvento lerRetEnvEvento(std::string_view soap);
RetInutNFe lerRetInutNFe(std::string_view soap);

/// cStat text as a number: 0 when empty, not a number or out of range (the answer then counts as none).
int lerCStat(std::string_view texto);

} // namespace kestrova::nfe::ws
