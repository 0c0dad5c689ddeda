/*
 * Wraps an XML message in a SOAP 1.2 envelope and builds the matching Content-Type header with the
 * action, then parses the raw answer on the way back. A Fault, broken XML or a missing element
 * each become ErroSoap, so callers get either the parsed document with the element or one
 * exception type.
 */
#include "nfe/ws/Soap.h"

#include "infra/xml/XmlError.h"

namespace kestrova::nfe::ws {

std::string montarEnvelope(std::string_view mensagemXml, std::string_view wsdl) {
    std::string e;
    // The envelope writes its own declaration, and a second declaration inside the body would make
    // the text ill-formed XML.
    const std::string_view corpo = semDeclaracaoXml(mensagemXml);
    // The 400 extra bytes cover the fixed envelope text and namespaces, so the appends below
    // normally need no reallocation.
    e.reserve(corpo.size() + 400);
    e += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    e += "<soap12:Envelope xmlns:soap12=\"";
    e += kNamespaceSoap12;
    e += "\"><soap12:Body><nfeDadosMsg xmlns=\"";
    e += kNamespaceWsdl;
    e += wsdl;
    e += "\">";
    e += corpo;
    e += "</nfeDadosMsg></soap12:Body></soap12:Envelope>";
    return e;
}

std::vector<std::string> cabecalhosSoap(std::string_view wsdl, std::string_view metodo) {
    std::string tipo = "Content-Type: application/soap+xml; charset=utf-8; action=\"";
    tipo += kNamespaceWsdl;
    tipo += wsdl;
    tipo += "/";
    tipo += metodo;
    tipo += "\"";
    return {tipo};
}

std::string motivoFalhaSoap(const xml::Document& doc) {
    xml::Node falha = doc.root().find("Fault");
    if (!falha) return {};
    // SOAP 1.2: Fault/Reason/Text; SOAP 1.1 servers answer faultstring.
    std::string motivo = falha.child("Reason").child("Text").text();
    if (motivo.empty()) motivo = falha.child("faultstring").text();
    // The fallbacks end in a fixed text, so any Fault yields a non-empty reason and the
    // empty-means-no-Fault rule of this function holds.
    if (motivo.empty()) motivo = falha.text();
    if (motivo.empty()) motivo = "falha SOAP sem motivo";
    return motivo;
}

xml::Document lerRespostaSoap(std::string_view resposta, std::string_view elemento, xml::Node* achado) {
    auto doc = [&] {
        try {
            return xml::Document::parse(resposta);
        } catch (const xml::XmlError& e) {
            throw ErroSoap(std::string("resposta da SEFAZ ilegível: ") + e.what());
        }
    }();
    // The Fault is checked before the element search, so its reason is reported rather than a
    // missing-element error.
    if (std::string motivo = motivoFalhaSoap(doc); !motivo.empty())
        throw ErroSoap("a SEFAZ respondeu com falha SOAP: " + motivo);
    xml::Node no = doc.root().find(elemento);
    if (!no) throw ErroSoap("resposta da SEFAZ sem o elemento " + std::string(elemento));
    // achado may be null when the caller only needs the check.
    if (achado) *achado = no;
    return doc;
}

} // namespace kestrova::nfe::ws
