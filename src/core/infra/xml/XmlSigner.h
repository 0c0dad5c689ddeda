#pragma once
// Enveloped XML-DSig as the NF-e standard fixes it (C14N 1.0, RSA-SHA1, SHA-1, reference "#Id",
// KeyInfo with the leaf X509Certificate only), and its verification with xmlsec.
// Signing needs one canonical pass over the signed element: its digest, then the SignedInfo written
// directly in its canonical form (the profile is fixed, so its bytes are known), one private-key
// operation with the credential's key and the Signature element added to the tree. xmlsec's own
// signing stays available (signWithXmlSec) as the reference the signer is checked against.
#include <string>
#include <string_view>

#include "infra/crypto/Credential.h"
#include "infra/crypto/Pkcs12Bundle.h"
#include "infra/xml/Document.h"

struct _xmlSecKey;

namespace kestrova::xml {

/// A document signed from its text: the tree it was signed in and the signed text.
struct SignedText {
    Document document;
    std::string xml;
};

/// Holds the loaded key (and the leaf certificate) so that signing costs no key loading. sign() may
/// be called from several threads at once. The key may be a file's or a token's (Credential).
class XmlSigner {
public:
    explicit XmlSigner(const crypto::Credential& certificate);
    ~XmlSigner();
    XmlSigner(const XmlSigner&) = delete;
    XmlSigner& operator=(const XmlSigner&) = delete;

    /// Signs the only element with that local name (it must carry an Id attribute) and appends the
    /// Signature as the last child of its parent. Throws XmlError; the document is left untouched then.
    void sign(Document& document, std::string_view elementName) const;
    /// Parses, signs and serializes (without XML declaration).
    std::string sign(std::string_view xml, std::string_view elementName) const;
    /// The same, keeping the signed tree (for schema validation without reading the text again). When the
    /// text is one element and nothing else, as the generators write it, and the Signature goes at its
    /// end, the text is the one given with the Signature written in, not the whole tree serialized again.
    SignedText signText(std::string_view xml, std::string_view elementName) const;
    /// The same signature made by xmlsec's signing (template, transforms, key): the same bytes as
    /// sign(). Slower; kept as the reference.
    void signWithXmlSec(Document& document, std::string_view elementName) const;

private:
    /// sign(), giving the Signature added.
    _xmlNode* signInPlace(Document& document, std::string_view elementName) const;

    crypto::Credential m_credential;
    _xmlSecKey* m_key = nullptr;
    std::string m_certificateBase64;
};

struct VerifyResult {
    bool valid = false;
    std::string message;        // why not, when not valid
    std::string certificatePem; // the signer's certificate found in KeyInfo
};

/// Verifies the signature of the element with that local name (exactly one in the document) with
/// the certificate in its KeyInfo. When trustedCaPem is given, that certificate must also chain to
/// it. The Reference must point at the element's own Id. Never throws for a bad signature.
/// Thread-safe; the trust stores are loaded once per trusted certificate and reused.
VerifyResult verifySignature(const Document& document, std::string_view elementName,
                             std::string_view trustedCaPem = {});
/// The same for an element of the document given by itself, for documents that hold several
/// elements of that name (a stored event beside the answer to it).
VerifyResult verifySignature(const Document& document, Node signedElement,
                             std::string_view trustedCaPem = {});

} // namespace kestrova::xml
