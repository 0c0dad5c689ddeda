#include "nfe/AssinadorNFe.h"

#include "infra/xml/XmlError.h"

namespace kestrova::nfe {

xml::VerifyResult verificarAssinatura(std::string_view xml, std::string_view trustedCaPem) {
    try {
        const xml::Document doc = xml::Document::parse(xml);
        for (const char* elemento : {"infNFe", "infEvento", "infInut"})
            if (doc.root().find(elemento)) return xml::verifySignature(doc, elemento, trustedCaPem);
        return {false, "documento sem infNFe, infEvento ou infInut", {}};
    } catch (const std::exception& e) {
        return {false, e.what(), {}};
    }
}

} // namespace kestrova::nfe
