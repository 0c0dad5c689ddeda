#pragma once
// SOAP 1.2 envelopes of the layout 4.00 web services: the message travels as the only child of
// nfeDadosMsg in the service's WSDL namespace; the answer's ret* element is found by name, whatever
// wrapper the authorizer puts around it.
#include <string>
#include <string_view>
#include <vector>

#include "nfe/ws/XmlSefaz.h"

namespace kestrova::nfe::ws {

inline constexpr std::string_view kNamespaceNFe = "http://www.portalfiscal.inf.br/nfe";
inline constexpr std::string_view kNamespaceWsdl = "http://www.portalfiscal.inf.br/nfe/wsdl/";
inline constexpr std::string_view kNamespaceSoap12 = "http://www.w3.org/2003/05/soap-envelope";

/// The answer was not a usable SOAP answer: a Fault, broken XML, or no element of the expected name.
class ErroSoap : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Envelope with the message (an XML text, declaration allowed) inside nfeDadosMsg of that WSDL namespace.
std::string montarEnvelope(std::string_view mensagemXml, std::string_view wsdl);

/// HTTP headers of a call: SOAP 1.2 content type with the action of the service's method.
std::vector<std::string> cabecalhosSoap(std::string_view wsdl, std::string_view metodo);

/// Reason text of a SOAP Fault, empty when the text is no Fault.
std::string motivoFalhaSoap(const xml::Document& doc);

/// Parses the raw answer and returns the document; the caller takes the element by name from it.
/// Throws ErroSoap for broken XML, a SOAP Fault, or when no element named elemento is in it.
xml::Document lerRespostaSoap(std::string_view resposta, std::string_view elemento, xml::Node* achado);

} // namespace kestrova::nfe::ws
