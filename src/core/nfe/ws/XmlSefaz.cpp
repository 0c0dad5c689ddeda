/*
 * Produces the XML text the web-service layer sends and stores. xmlDe turns a parsed element into
 * standalone text, and envolverXml joins such copies under one root with the NF-e namespace.
 * escaparXml makes literal text safe to place inside markup, and semDeclaracaoXml cuts an incoming
 * document down for embedding.
 */
#include "nfe/ws/XmlSefaz.h"

#include "infra/xml/XmlError.h"

namespace kestrova::nfe::ws {

std::string xmlDe(xml::Node elemento) {
    if (!elemento) return {};
    // Serializing a copy that is its own document gives the standalone form the header promises.
    return xml::Document::copyOf(elemento).serialize(false);
}

std::string envolverXml(std::string_view raiz, std::string_view versao,
                        const std::vector<xml::Node>& elementos) {
    std::string texto = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><";
    texto += raiz;
    texto += " xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"";
    texto += versao;
    texto += "\">";
    for (const xml::Node& e : elementos) {
        // One empty Node aborts the whole wrapper, so no storage document is built with a part
        // missing.
        if (!e) throw xml::XmlError("elemento ausente ao montar " + std::string(raiz));
        texto += xmlDe(e);
    }
    texto += "</";
    texto += raiz;
    texto += ">";
    return texto;
}

std::string escaparXml(std::string_view texto) {
    std::string r;
    r.reserve(texto.size() + 16);
    for (char c : texto) {
        switch (c) {
        case '&':
            r += "&amp;";
            break;
        case '<':
            r += "&lt;";
            break;
        case '>':
            r += "&gt;";
            break;
        case '"':
            r += "&quot;";
            break;
        case '\'':
            r += "&#39;";
            break;
        default:
            r += c;
        }
    }
    return r;
}

// The result is a view into the caller's text, which must outlive it.
std::string_view semDeclaracaoXml(std::string_view xml) {
    auto pularBrancos = [&] {
        while (!xml.empty() &&
               (xml.front() == ' ' || xml.front() == '\r' || xml.front() == '\n' || xml.front() == '\t'))
            xml.remove_prefix(1);
    };
    if (xml.substr(0, 3) == "\xEF\xBB\xBF") xml.remove_prefix(3);
    pularBrancos();
    // When "<?xml" has no closing "?>", the text comes back starting at the declaration.
    if (xml.substr(0, 5) == "<?xml") {
        const auto fim = xml.find("?>");
        if (fim != std::string_view::npos) xml.remove_prefix(fim + 2);
        pularBrancos();
    }
    return xml;
}

} // namespace kestrova::nfe::ws
