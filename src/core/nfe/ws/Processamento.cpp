/*
 * Checks and builds the stored forms of the standard. It reads a signed note's key and digest,
 * classifies answer statuses, and pairs a note, event or voiding request with the answer that
 * accepted it, wrapping both through envolverXml. Every builder parses its inputs afresh, compares
 * the answer against the request, and throws ErroProtocolo at the first mismatch instead of
 * producing a wrapper. protocoloAtual sits between a query by key and montarNfeProc: it can
 * rewrite the queried protocol as a cancellation that still carries the note's key and digest, so
 * the pairing checks keep passing.
 */
#include "nfe/ws/Processamento.h"

#include "nfe/ws/XmlSefaz.h"

namespace kestrova::nfe::ws {

namespace {

// Accepts a bare NFe or an nfeProc. For an nfeProc only its NFe child is returned, so any protNFe
// it already carried is dropped when the note is wrapped again. Any other root yields an empty
// node, which callers turn into ErroProtocolo.
xml::Node elementoNFe(const xml::Document& doc) {
    xml::Node raiz = doc.root();
    if (raiz.name() == "NFe") return raiz;
    if (raiz.name() == "nfeProc") return raiz.child("NFe");
    return {};
}

// Reads plain decimal text, giving -1 for empty text, any non-digit or a value past the cap.
// Checking v before each multiply keeps it within int: at most 100000000 * 10 + 9. Example: "55"
// gives 55, while "5a" and "" give -1.
int numero(const std::string& s) {
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9' || v > 100000000) return -1;
        v = v * 10 + (c - '0');
    }
    return s.empty() ? -1 : v;
}

// Strips padding so numbers compare equal: "001" and "1" both give "1". All-zero or empty text
// gives "0".
std::string semZerosEsquerda(std::string s) {
    const auto p = s.find_first_not_of('0');
    return p == std::string::npos ? std::string("0") : s.substr(p);
}

} // namespace

DadosNotaAssinada lerNotaAssinada(std::string_view notaXml) {
    xml::Document doc = xml::Document::parse(notaXml);
    xml::Node nfe = elementoNFe(doc);
    if (!nfe) throw ErroProtocolo("o XML não é uma NF-e (elemento NFe ausente)");
    const xml::Node inf = nfe.child("infNFe");
    DadosNotaAssinada d;
    const std::string id = inf.attribute("Id");
    // The Id must be "NFe" followed by the 44-character key, 47 characters in all; anything else
    // throws before any other field is read.
    if (id.size() != 47 || id.compare(0, 3, "NFe") != 0)
        throw ErroProtocolo("NF-e com identificador inválido: \"" + id + "\"");
    d.chave = id.substr(3);
    d.digestValue = nfe.childText("Signature/SignedInfo/Reference/DigestValue");
    // A mod or tpEmis that is missing or not numeric comes back as -1.
    d.modelo = numero(inf.childText("ide/mod"));
    d.tpEmis = numero(inf.childText("ide/tpEmis"));
    d.cnpjEmitente = inf.childText("emit/CNPJ");
    if (d.cnpjEmitente.empty()) d.cnpjEmitente = inf.childText("emit/CPF");
    return d;
}

// Unlike statusGuardaProtocolo, 151 and 155 count here and 303 does not.
bool sefazTemANota(int cStat) {
    switch (cStat) {
    case 100: case 101: case 110: case 150: case 151: case 155: case 205: case 301: case 302:
        return true;
    default:
        return false;
    }
}

bool statusGuardaProtocolo(int cStat) {
    switch (cStat) {
    case 100:
    case 101:
    case 150:
    case 110:
    case 205:
    case 301:
    case 302:
    case 303:
        return true;
    default:
        return false;
    }
}

std::string montarNfeProc(std::string_view notaXml, const ProtNFe& protocolo) {
    xml::Document nota = xml::Document::parse(notaXml);
    xml::Node nfe = elementoNFe(nota);
    if (!nfe) throw ErroProtocolo("o XML não é uma NF-e (elemento NFe ausente)");
    const std::string id = nfe.child("infNFe").attribute("Id");
    // The key is taken leniently here; a short or odd Id simply fails the key comparison below.
    const std::string chave = id.size() > 3 ? id.substr(3) : std::string();
    const std::string digest = nfe.childText("Signature/SignedInfo/Reference/DigestValue");
    // Checks run in the order status, key, digest, so the message names the first one that fails.
    // An empty DigestValue rejects the pairing even when the protocol's digVal is empty too.
    if (!statusGuardaProtocolo(protocolo.cStat))
        throw ErroProtocolo("protocolo com status " + std::to_string(protocolo.cStat) +
                            " não acompanha a nota (" + protocolo.xMotivo + ")");
    if (protocolo.chNFe != chave)
        throw ErroProtocolo("protocolo da chave " + protocolo.chNFe + " não pertence à nota " + chave);
    if (digest.empty() || protocolo.digVal != digest)
        throw ErroProtocolo("o protocolo da chave " + chave + " é de outro XML: digVal " + protocolo.digVal +
                            " difere do DigestValue " + digest + " da nota");
    xml::Document prot = xml::Document::parse(protocolo.xml);
    return envolverXml("nfeProc", "4.00", {nfe, prot.root()});
}

ProtNFe protocoloAtual(const RetConsSitNFe& consulta, bool atualizarCancelado) {
    if (!consulta.protNFe)
        throw ErroProtocolo("a consulta não trouxe o protocolo da nota (" + std::to_string(consulta.cStat) +
                            " " + consulta.xMotivo + ")");
    ProtNFe p = *consulta.protNFe;
    // With the flag off, the query's protocol is returned unchanged, even for a cancelled note.
    if (!atualizarCancelado) return p;
    // The cancellation shows as a registered 110111 event in the query answer.
    for (const std::string& procXml : consulta.procEventoNFe) {
        xml::Document proc = xml::Document::parse(procXml);
        xml::Node inf = proc.root().child("retEvento").child("infEvento");
        const int cStat = lerCStat(inf.childText("cStat"));
        // Only a cancellation (110111) registered with 135, 136 or 155 counts; an empty or
        // unreadable cStat reads as 0 and is skipped. The first matching event for this key wins
        // and ends the loop.
        if (inf.childText("tpEvento") != "110111" || (cStat != 135 && cStat != 136 && cStat != 155)) continue;
        if (inf.childText("chNFe") != p.chNFe) continue;
        p.cStat = 101;
        // The query's own message is kept only when the query itself answered 101 with a message;
        // otherwise a fixed text is used.
        p.xMotivo = consulta.cStat == 101 && !consulta.xMotivo.empty() ? consulta.xMotivo
                                                                       : "Cancelamento de NF-e homologado";
        p.nProt = inf.childText("nProt");
        p.dhRecbto = inf.childText("dhRegEvento");
        // Rewrite the protocol element itself: it is what the stored note carries.
        xml::Document original = xml::Document::parse(p.xml);
        xml::Node infProt = original.root().child("infProt");
        // The version attribute is copied from the original element, with "4.00" when it is empty;
        // every copied text goes through escaparXml.
        std::string xml =
            "<protNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"" +
            escaparXml(original.root().attribute("versao").empty() ? "4.00"
                                                                   : original.root().attribute("versao")) +
            "\"><infProt";
        if (const std::string idProt = infProt.attribute("Id"); !idProt.empty())
            xml += " Id=\"" + escaparXml(idProt) + "\"";
        // Environment and application come from the protocol as the authorizer wrote it.
        xml += "><tpAmb>" + escaparXml(infProt.childText("tpAmb")) + "</tpAmb><verAplic>" +
               escaparXml(infProt.childText("verAplic")) + "</verAplic><chNFe>" + escaparXml(p.chNFe) +
               "</chNFe><dhRecbto>" + escaparXml(p.dhRecbto) + "</dhRecbto>";
        // nProt and digVal are written only when present, so a missing value leaves out the
        // element rather than writing it empty.
        if (!p.nProt.empty()) xml += "<nProt>" + escaparXml(p.nProt) + "</nProt>";
        if (!p.digVal.empty()) xml += "<digVal>" + escaparXml(p.digVal) + "</digVal>";
        xml += "<cStat>101</cStat><xMotivo>" + escaparXml(p.xMotivo) + "</xMotivo></infProt></protNFe>";
        p.xml = xml;
        return p;
    }
    return p;
}

std::string montarProcEventoNFe(std::string_view eventoXml, const RetEvento& resultado) {
    xml::Document evento = xml::Document::parse(eventoXml);
    xml::Node ev = evento.root();
    // The event may be the root or sit deeper, as inside a lot element; find is used only when the
    // root is not already evento.
    if (ev.name() != "evento") ev = ev.find("evento");
    if (!ev) throw ErroProtocolo("o XML não é um evento (elemento evento ausente)");
    const xml::Node inf = ev.child("infEvento");
    const std::string chave = inf.childText("chNFe"), tipo = inf.childText("tpEvento");
    // Sequence numbers compare without padding: "01" in the event matches "1" in the answer.
    const std::string seq = semZerosEsquerda(inf.childText("nSeqEvento"));
    // 155 counts as registered only for a cancellation; for any other type it throws like a
    // rejection.
    const bool registrado =
        resultado.cStat == 135 || resultado.cStat == 136 || (resultado.cStat == 155 && tipo == "110111");
    if (!registrado)
        throw ErroProtocolo("evento " + tipo + " não registrado: " + std::to_string(resultado.cStat) + " " +
                            resultado.xMotivo);
    if (resultado.chNFe != chave || resultado.tpEvento != tipo ||
        semZerosEsquerda(resultado.nSeqEvento) != seq)
        throw ErroProtocolo("o retorno (" + resultado.chNFe + " " + resultado.tpEvento + " seq " +
                            resultado.nSeqEvento + ") não é do evento " + chave + " " + tipo + " seq " + seq);
    xml::Document ret = xml::Document::parse(resultado.xml);
    return envolverXml("procEventoNFe", "1.00", {ev, ret.root()});
}

std::string montarProcInutNFe(std::string_view inutXml, const RetInutNFe& resultado) {
    xml::Document pedido = xml::Document::parse(inutXml);
    xml::Node inut = pedido.root();
    if (inut.name() != "inutNFe") throw ErroProtocolo("o XML não é um pedido de inutilização (inutNFe)");
    // Only 102 is a homologated voiding; any other status throws before the fields are compared.
    if (resultado.cStat != 102)
        throw ErroProtocolo("inutilização não homologada: " + std::to_string(resultado.cStat) + " " +
                            resultado.xMotivo);
    const xml::Node inf = inut.child("infInut");
    struct Campo {
        const char* nome;
        std::string pedido, retorno;
    };
    // CNPJ and CPF are concatenated, so whichever one is present gets compared. Series and range
    // are stripped of zeros, so "001" against "1" passes, while tpAmb, cUF, ano and mod must match
    // exactly.
    const Campo campos[] = {
        {"tpAmb", inf.childText("tpAmb"), resultado.tpAmb},
        {"cUF", inf.childText("cUF"), resultado.cUF},
        {"ano", inf.childText("ano"), resultado.ano},
        {"CNPJ", inf.childText("CNPJ") + inf.childText("CPF"), resultado.CNPJ + resultado.CPF},
        {"mod", inf.childText("mod"), resultado.mod},
        {"serie", semZerosEsquerda(inf.childText("serie")), semZerosEsquerda(resultado.serie)},
        {"nNFIni", semZerosEsquerda(inf.childText("nNFIni")), semZerosEsquerda(resultado.nNFIni)},
        {"nNFFin", semZerosEsquerda(inf.childText("nNFFin")), semZerosEsquerda(resultado.nNFFin)},
    };
    // The first differing field throws, naming the answer's value beside the request's.
    for (const auto& c : campos)
        if (c.pedido != c.retorno)
            throw ErroProtocolo(std::string("o retorno da inutilização difere do pedido em ") + c.nome +
                                ": " + c.retorno + " em vez de " + c.pedido);
    xml::Document ret = xml::Document::parse(resultado.xml);
    return envolverXml("ProcInutNFe", "4.00", {inut, ret.root()});
}

} // namespace kestrova::nfe::ws
