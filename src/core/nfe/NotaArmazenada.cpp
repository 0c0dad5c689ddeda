/*
 * Reads a stored NF-e back and assembles nfeProc. carregarNota parses a bare NFe or an nfeProc
 * that wraps one, and copies identification, emitter, signature digest and, when present, protocol
 * fields into NotaArmazenada; it also keeps the NFe element as its own text. carregarNotaArquivo
 * reads a whole file and prefixes its path to load errors. montarNfeProc loads the note, checks a
 * protNFe against its key and digest, and concatenates both inside nfeProc. XML parser errors
 * become ErroCarregamento throughout.
 */
#include "nfe/NotaArmazenada.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "infra/xml/Document.h"
#include "infra/xml/XmlError.h"
#include "nfe/GeradorXml.h"

namespace kestrova::nfe {

namespace {

int numero(const std::string& s) {
    int v = 0;
    // The from_chars result is ignored: empty or non-numeric text leaves 0, and "12a" gives 12.
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

std::string chaveDoId(const std::string& id) {
    // "NFe" followed by the key yields the key; an Id without that prefix is kept whole.
    return id.rfind("NFe", 0) == 0 ? id.substr(3) : id;
}

} // namespace

NotaArmazenada carregarNota(std::string_view xml) {
    try {
        const xml::Document doc = xml::Document::parse(xml);
        const xml::Node raiz = doc.root();
        // Picked before the root check, which rejects any root other than NFe or nfeProc.
        xml::Node nfe = raiz.name() == "NFe" ? raiz : raiz.child("NFe");
        if (raiz.name() != "NFe" && raiz.name() != "nfeProc")
            throw ErroCarregamento("o arquivo não é uma NF-e (raiz " + raiz.name() + ")");
        const xml::Node inf = nfe.child("infNFe");
        if (!inf) throw ErroCarregamento("NF-e sem infNFe");
        NotaArmazenada n;
        n.chave = chaveDoId(inf.attribute("Id"));
        n.nNF = numero(inf.childText("ide/nNF"));
        n.serie = numero(inf.childText("ide/serie"));
        n.mod = numero(inf.childText("ide/mod"));
        n.tpAmb = numero(inf.childText("ide/tpAmb"));
        n.tpEmis = numero(inf.childText("ide/tpEmis"));
        n.dhEmi = inf.childText("ide/dhEmi");
        const xml::Node emit = inf.child("emit");
        // A CPF emitter is read when there is no CNPJ child, so CNPJEmit holds either.
        n.CNPJEmit = emit.child("CNPJ") ? emit.childText("CNPJ") : emit.childText("CPF");
        n.xNomeEmit = emit.childText("xNome");
        n.digestValue = nfe.childText("Signature/SignedInfo/Reference/DigestValue");
        // protNFe is looked for only as a direct child of the root, so a bare NFe always loads
        // without protocol.
        if (const xml::Node prot = raiz.child("protNFe")) {
            n.temProtocolo = true;
            n.cStat = numero(prot.childText("infProt/cStat"));
            n.xMotivo = prot.childText("infProt/xMotivo");
            n.nProt = prot.childText("infProt/nProt");
            n.dhRecbto = prot.childText("infProt/dhRecbto");
        }
        // A bare NFe is the whole document; from nfeProc the NFe subtree is copied into its own
        // document, so xmlNFe never includes the protocol.
        n.xmlNFe = raiz == nfe ? doc.serialize(false) : xml::Document::copyOf(nfe).serialize(false);
        return n;
    } catch (const xml::XmlError& e) {
        throw ErroCarregamento(e.what());
    }
}

NotaArmazenada carregarNotaArquivo(const std::filesystem::path& arquivo) {
    std::ifstream in(arquivo, std::ios::binary);
    if (!in) throw ErroCarregamento("não foi possível abrir " + arquivo.string());
    std::ostringstream conteudo;
    conteudo << in.rdbuf();
    try {
        return carregarNota(conteudo.str());
    } catch (const ErroCarregamento& e) {
        throw ErroCarregamento(arquivo.string() + ": " + e.what());
    }
}

std::string montarNfeProc(std::string_view xmlNFe, std::string_view xmlProtNFe) {
    const NotaArmazenada nota = carregarNota(xmlNFe);
    std::string prot;
    try {
        const xml::Document doc = xml::Document::parse(xmlProtNFe);
        // Located with find rather than child, unlike carregarNota's lookup of protNFe.
        const xml::Node p = doc.root().find("protNFe");
        if (!p) throw ErroCarregamento("resposta sem protNFe");
        const std::string chave = p.childText("infProt/chNFe");
        if (chave != nota.chave)
            throw ErroCarregamento("o protocolo é da chave " + chave + ", não da nota " + nota.chave);
        const std::string digVal = p.childText("infProt/digVal");
        // An empty digVal skips this check; only the key comparison above always applies.
        if (!digVal.empty() && digVal != nota.digestValue)
            throw ErroCarregamento("o protocolo não corresponde à assinatura desta nota (digVal diferente)");
        prot = xml::Document::copyOf(p).serialize(false);
    } catch (const xml::XmlError& e) {
        throw ErroCarregamento(std::string("protocolo ilegível: ") + e.what());
    }
    // The note and protocol are joined as already serialized text, so the signed NFe bytes are not
    // rebuilt.
    std::string r = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc versao=\"4.00\" xmlns=\"";
    r += xmlnsNFe;
    r += "\">" + nota.xmlNFe + prot + "</nfeProc>";
    return r;
}

} // namespace kestrova::nfe
