#pragma once
// XML helpers of the web-service layer: standalone copies of answer elements, the storage wrappers
// built around copied elements, escaping, and embedding a document inside another message.
#include <string>
#include <string_view>
#include <vector>

#include "infra/xml/Document.h"

namespace kestrova::nfe::ws {

/// The element as a standalone XML text (no declaration), every namespace it uses declared on it;
/// empty for an empty Node.
std::string xmlDe(xml::Node elemento);

/// "<raiz xmlns=nfe versao=...>" with standalone copies of the elements, in order, and the XML declaration.
/// Used for the storage wrappers (nfeProc, procEventoNFe, ProcInutNFe).
std::string envolverXml(std::string_view raiz, std::string_view versao,
                        const std::vector<xml::Node>& elementos);

/// Escapes text for element content and attribute values.
std::string escaparXml(std::string_view texto);

/// Removes a leading XML declaration (and a UTF-8 byte-order mark) so a document can be embedded.
std::string_view semDeclaracaoXml(std::string_view xml);

} // namespace kestrova::nfe::ws
