#include "nfe/AssinadorNFe.h"

#include <vector>

#include "infra/xml/XmlError.h"

namespace kestrova::nfe {

namespace {

// The signed element of each kind of document and the element it lives in. The storage wrappers
// (procEventoNFe, ProcInutNFe) hold the authority's answer beside the request, and the answer has an
// element of the same name (retEvento/infEvento, retInutNFe/infInut): only the request's is signed
// by the issuer.
struct Assinado {
    const char* elemento;
    const char* pai;
};
constexpr Assinado kAssinados[] = {{"infNFe", "NFe"}, {"infEvento", "evento"}, {"infInut", "inutNFe"}};

} // namespace

xml::VerifyResult verificarAssinatura(std::string_view xml, std::string_view trustedCaPem) {
    try {
        const xml::Document doc = xml::Document::parse(xml);
        for (const auto& [elemento, pai] : kAssinados) {
            const auto todos = doc.root().findAll(elemento);
            if (todos.empty()) continue;
            if (todos.size() == 1) return xml::verifySignature(doc, todos.front(), trustedCaPem);
            std::vector<xml::Node> assinados;
            for (const auto& n : todos)
                if (n.parent() && n.parent().name() == pai) assinados.push_back(n);
            if (assinados.empty())
                return {false,
                        std::string("mais de um elemento ") + elemento + " no documento, nenhum em " + pai,
                        {}};
            // A lot holds several requests: every one of them must hold.
            xml::VerifyResult r;
            for (const auto& n : assinados) {
                r = xml::verifySignature(doc, n, trustedCaPem);
                if (!r.valid) return r;
            }
            return r;
        }
        return {false, "documento sem infNFe, infEvento ou infInut", {}};
    } catch (const std::exception& e) {
        return {false, e.what(), {}};
    }
}

} // namespace kestrova::nfe
