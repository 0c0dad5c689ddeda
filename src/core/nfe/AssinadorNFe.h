#pragma once
// Signs the three signed documents of layout 4.00 (NFe on infNFe, evento on infEvento, inutNFe on
// infInut) with the company's certificate, a file's or a token's, loaded once. Thread-safe.
#include <string>
#include <string_view>

#include "infra/crypto/Pkcs12Bundle.h"
#include "infra/xml/XmlSigner.h"

namespace kestrova::nfe {

class AssinadorNFe {
public:
    explicit AssinadorNFe(const crypto::Credential& certificado)
        : m_certificado(certificado), m_signer(certificado) {}

    /// Each returns the signed element as text (no XML declaration). Throws xml::XmlError.
    std::string assinarNFe(std::string_view xmlNFe) const { return m_signer.sign(xmlNFe, "infNFe"); }
    /// The signed note as text and as the tree it was signed in, to validate it without reading the
    /// text again.
    xml::SignedText assinarNFeDocumento(std::string_view xmlNFe) const { return m_signer.signText(xmlNFe, "infNFe"); }
    std::string assinarEvento(std::string_view xmlEvento) const {
        return m_signer.sign(xmlEvento, "infEvento");
    }
    std::string assinarInutilizacao(std::string_view xmlInut) const {
        return m_signer.sign(xmlInut, "infInut");
    }
    void assinar(xml::Document& documento, std::string_view elemento) const {
        m_signer.sign(documento, elemento);
    }

    const crypto::Credential& certificado() const { return m_certificado; }

private:
    crypto::Credential m_certificado;
    xml::XmlSigner m_signer;
};

/// Verifies the signature of a stored or received note/event/voiding given as text: the element
/// signed is found by the document's kind (infNFe, infEvento, infInut), also inside nfeProc,
/// procEventoNFe and ProcInutNFe, where only the request's element is the issuer's. Never throws.
xml::VerifyResult verificarAssinatura(std::string_view xml, std::string_view trustedCaPem = {});

} // namespace kestrova::nfe
