/*
 * Turns each SEFAZ SOAP answer into its Ret* value. lerRespostaSoap locates the named ret*
 * element, the reader copies fields by path, and the ret* element and raw SOAP text are stored
 * alongside. Every status goes through lerCStat and every protocol through lerProtNFe, so all
 * readers treat a malformed status the same way, as 0.
 */
#include "nfe/ws/Retornos.h"

#include <charconv>

#include "nfe/ws/XmlSefaz.h"
#include "nfe/ws/Soap.h"

namespace kestrova::nfe::ws {

// Example: " 104\n" trims to "104" and gives 104. Text longer than four characters, trailing text
// or a negative value gives 0, so "12345", "10a" and "-1" all give 0.
int lerCStat(std::string_view texto) {
    while (!texto.empty() &&
           (texto.front() == ' ' || texto.front() == '\n' || texto.front() == '\r' || texto.front() == '\t'))
        texto.remove_prefix(1);
    while (!texto.empty() &&
           (texto.back() == ' ' || texto.back() == '\n' || texto.back() == '\r' || texto.back() == '\t'))
        texto.remove_suffix(1);
    // The four-character cap keeps from_chars well inside int.
    if (texto.empty() || texto.size() > 4) return 0;
    int valor = 0;
    auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
    if (erro != std::errc() || fim != texto.data() + texto.size() || valor < 0) return 0;
    return valor;
}

namespace {

// The whole protNFe element is kept as XML because montarNfeProc later wraps that text with the
// note.
ProtNFe lerProtNFe(const xml::Node& prot) {
    ProtNFe p;
    const xml::Node inf = prot.child("infProt");
    p.tpAmb = inf.childText("tpAmb");
    p.verAplic = inf.childText("verAplic");
    p.chNFe = inf.childText("chNFe");
    p.dhRecbto = inf.childText("dhRecbto");
    p.nProt = inf.childText("nProt");
    p.digVal = inf.childText("digVal");
    p.cStat = lerCStat(inf.childText("cStat"));
    p.xMotivo = inf.childText("xMotivo");
    p.cMsg = inf.childText("cMsg");
    p.xMsg = inf.childText("xMsg");
    p.xml = xmlDe(prot);
    return p;
}

// Collects every protNFe child in document order; an answer without protocols gives an empty list.
std::vector<ProtNFe> lerProtocolos(const xml::Node& ret) {
    std::vector<ProtNFe> lista;
    for (const xml::Node& prot : ret.children("protNFe"))
        lista.push_back(lerProtNFe(prot));
    return lista;
}

// The fields every answer group opens with.
template <class Retorno> void lerCabecalho(const xml::Node& ret, Retorno& r) {
    r.tpAmb = ret.childText("tpAmb");
    r.verAplic = ret.childText("verAplic");
    r.cStat = lerCStat(ret.childText("cStat"));
    r.xMotivo = ret.childText("xMotivo");
    r.cUF = ret.childText("cUF");
    r.dhRecbto = ret.childText("dhRecbto");
}

} // namespace

RetConsStatServ lerRetConsStatServ(std::string_view soap) {
    xml::Node ret;
    // ret is filled from the document that lerRespostaSoap returns, so doc stays in scope until
    // the last field has been copied.
    xml::Document doc = lerRespostaSoap(soap, "retConsStatServ", &ret);
    RetConsStatServ r;
    lerCabecalho(ret, r);
    r.tMed = ret.childText("tMed");
    r.dhRetorno = ret.childText("dhRetorno");
    r.xObs = ret.childText("xObs");
    r.xml = xmlDe(ret);
    r.soap = soap;
    return r;
}

RetEnviNFe lerRetEnviNFe(std::string_view soap) {
    xml::Node ret;
    xml::Document doc = lerRespostaSoap(soap, "retEnviNFe", &ret);
    RetEnviNFe r;
    lerCabecalho(ret, r);
    // In the asynchronous answer the receipt and average time sit under infRec; the protocols of a
    // synchronous answer are direct children.
    r.nRec = ret.childText("infRec/nRec");
    r.tMed = ret.childText("infRec/tMed");
    r.protNFe = lerProtocolos(ret);
    r.xml = xmlDe(ret);
    r.soap = soap;
    return r;
}

RetConsReciNFe lerRetConsReciNFe(std::string_view soap) {
    xml::Node ret;
    xml::Document doc = lerRespostaSoap(soap, "retConsReciNFe", &ret);
    RetConsReciNFe r;
    lerCabecalho(ret, r);
    r.nRec = ret.childText("nRec");
    r.cMsg = ret.childText("cMsg");
    r.xMsg = ret.childText("xMsg");
    r.protNFe = lerProtocolos(ret);
    r.xml = xmlDe(ret);
    r.soap = soap;
    return r;
}

RetConsSitNFe lerRetConsSitNFe(std::string_view soap) {
    xml::Node ret;
    xml::Document doc = lerRespostaSoap(soap, "retConsSitNFe", &ret);
    RetConsSitNFe r;
    lerCabecalho(ret, r);
    r.chNFe = ret.childText("chNFe");
    // Only the first protNFe is read. protNFe stays empty when the answer carries none.
    if (xml::Node prot = ret.child("protNFe")) r.protNFe = lerProtNFe(prot);
    // Events are kept as text so that protocoloAtual can parse each one on its own.
    for (const xml::Node& proc : ret.children("procEventoNFe"))
        r.procEventoNFe.push_back(xmlDe(proc));
    r.xml = xmlDe(ret);
    r.soap = soap;
    return r;
}

RetEnvEvento lerRetEnvEvento(std::string_view soap) {
    xml::Node ret;
    xml::Document doc = lerRespostaSoap(soap, "retEnvEvento", &ret);
    RetEnvEvento r;
    // The lot header is read field by field: it carries idLote and cOrgao and has no cUF or
    // dhRecbto, so lerCabecalho does not apply.
    r.idLote = ret.childText("idLote");
    r.tpAmb = ret.childText("tpAmb");
    r.verAplic = ret.childText("verAplic");
    r.cOrgao = ret.childText("cOrgao");
    r.cStat = lerCStat(ret.childText("cStat"));
    r.xMotivo = ret.childText("xMotivo");
    for (const xml::Node& re : ret.children("retEvento")) {
        RetEvento e;
        const xml::Node inf = re.child("infEvento");
        e.tpAmb = inf.childText("tpAmb");
        e.verAplic = inf.childText("verAplic");
        e.cOrgao = inf.childText("cOrgao");
        e.cStat = lerCStat(inf.childText("cStat"));
        e.xMotivo = inf.childText("xMotivo");
        e.chNFe = inf.childText("chNFe");
        e.tpEvento = inf.childText("tpEvento");
        e.xEvento = inf.childText("xEvento");
        e.nSeqEvento = inf.childText("nSeqEvento");
        e.CNPJDest = inf.childText("CNPJDest");
        e.CPFDest = inf.childText("CPFDest");
        e.emailDest = inf.childText("emailDest");
        e.dhRegEvento = inf.childText("dhRegEvento");
        e.nProt = inf.childText("nProt");
        // Both the infEvento group and the whole retEvento are kept; montarProcEventoNFe parses
        // and wraps the latter.
        e.xmlInfEvento = xmlDe(inf);
        e.xml = xmlDe(re);
        r.retEvento.push_back(std::move(e));
    }
    r.xml = xmlDe(ret);
    r.soap = soap;
    return r;
}

RetInutNFe lerRetInutNFe(std::string_view soap) {
    xml::Node ret;
    xml::Document doc = lerRespostaSoap(soap, "retInutNFe", &ret);
    RetInutNFe r;
    // Here every field sits under infInut rather than directly in the ret* element.
    const xml::Node inf = ret.child("infInut");
    r.tpAmb = inf.childText("tpAmb");
    r.verAplic = inf.childText("verAplic");
    r.cStat = lerCStat(inf.childText("cStat"));
    r.xMotivo = inf.childText("xMotivo");
    r.cUF = inf.childText("cUF");
    r.ano = inf.childText("ano");
    r.CNPJ = inf.childText("CNPJ");
    r.CPF = inf.childText("CPF");
    r.mod = inf.childText("mod");
    r.serie = inf.childText("serie");
    r.nNFIni = inf.childText("nNFIni");
    r.nNFFin = inf.childText("nNFFin");
    r.dhRecbto = inf.childText("dhRecbto");
    r.nProt = inf.childText("nProt");
    r.xml = xmlDe(ret);
    r.soap = soap;
    return r;
}

} // namespace kestrova::nfe::ws
