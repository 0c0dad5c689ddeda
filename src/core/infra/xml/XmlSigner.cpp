#include "infra/xml/XmlSigner.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/errors.h>
#include <xmlsec/keysmngr.h>
#include <xmlsec/openssl/app.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/openssl/x509.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>
#include <xmlsec/crypto.h>

#include "infra/crypto/CryptoError.h"
#include "infra/crypto/Digest.h"
#include "infra/CLibraries.h"
#include "infra/xml/XmlError.h"
#include "infra/xml/XmlHandles.h"
#include "infra/xml/XmlSignerErrors.h"

namespace kestrova::xml {

namespace detail {

namespace {
thread_local std::string t_errors;
}

void collectXmlSecError(const char* file, int line, const char* func, const char* errorObject,
                        const char* errorSubject, int reason, const char* msg) {
    (void)file;
    (void)line;
    (void)errorObject;
    const char* reasonText = nullptr;
    for (xmlSecSize pos = 0; xmlSecErrorsGetMsg(pos) != nullptr; ++pos)
        if (xmlSecErrorsGetCode(pos) == reason) reasonText = xmlSecErrorsGetMsg(pos);
    std::string text = std::string(func ? func : "") + ": " + (reasonText ? reasonText : "erro");
    if (errorSubject) text += std::string(" [") + errorSubject + "]";
    if (msg && *msg) text += std::string(" ") + msg;
    if (!t_errors.empty()) t_errors += "; ";
    if (t_errors.size() < 4000) t_errors += text;
}

std::string takeXmlSecErrors() {
    std::string r;
    r.swap(t_errors);
    return r;
}

} // namespace detail

namespace {

using DSigCtxPtr = Handle<xmlSecDSigCtx, xmlSecDSigCtxDestroy>;
using KeysMngrPtr = Handle<xmlSecKeysMngr, xmlSecKeysMngrDestroy>;

constexpr const char* dsigNs = "http://www.w3.org/2000/09/xmldsig#";

[[noreturn]] void fail(const std::string& what) {
    const std::string details = detail::takeXmlSecErrors();
    throw XmlError(details.empty() ? what : what + " (" + details + ")");
}

xmlNode* uniqueElement(const Document& document, std::string_view name, std::string& error) {
    const auto all = document.root().findAll(name);
    if (all.size() != 1) {
        error = all.empty() ? "elemento " + std::string(name) + " não encontrado"
                            : "mais de um elemento " + std::string(name) + " no documento";
        return nullptr;
    }
    return all.front().raw();
}

// The Id attribute must be known as an ID for the "#Id" reference to resolve.
std::string registerId(xmlDoc* doc, xmlNode* element) {
    xmlAttr* attr = xmlHasProp(element, xc("Id"));
    if (!attr) return {};
    xmlChar* value = xmlNodeListGetString(doc, attr->children, 1);
    std::string id = value ? cc(value) : "";
    xmlFree(value);
    if (!id.empty() && xmlGetID(doc, xc(id.c_str())) == nullptr) xmlAddID(nullptr, doc, xc(id.c_str()), attr);
    return id;
}

void stripBlankText(xmlNode* node) {
    for (xmlNode* c = node->children; c;) {
        xmlNode* next = c->next;
        if (c->type == XML_TEXT_NODE && xmlIsBlankNode(c)) {
            xmlUnlinkNode(c);
            xmlFreeNode(c);
        } else if (c->type == XML_ELEMENT_NODE) {
            stripBlankText(c);
        }
        c = next;
    }
}

xmlNode* signatureOf(xmlNode* element) {
    for (xmlNode* c = element->parent ? element->parent->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, xc("Signature")) && c->ns &&
            xmlStrEqual(c->ns->href, xc(dsigNs)))
            return c;
    return nullptr;
}

// Making a keys manager loads the system's CA store (tens of milliseconds), so verification keeps
// its managers and reuses them: one pool per trusted certificate, a manager lent to one verification
// at a time, so nothing of xmlsec is ever shared between threads. A manager starts as a fresh one
// would and verification reads it only, so a reused manager trusts exactly what a fresh one trusts.
class VerificationManagers {
public:
    // Never destroyed: the owner of the C libraries empties it when it shuts xmlsec down, and that may
    // happen after the statics of the program are gone (a test binary's owner is itself a static).
    static VerificationManagers& instance() {
        static auto* pools = new VerificationManagers;
        return *pools;
    }

    class Lease {
    public:
        Lease(VerificationManagers* owner, std::string key, KeysMngrPtr manager)
            : m_owner(owner), m_key(std::move(key)), m_manager(std::move(manager)) {}
        Lease(Lease&&) noexcept = default;
        Lease& operator=(Lease&&) noexcept = delete;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() {
            if (m_owner && m_manager) m_owner->giveBack(m_key, std::move(m_manager));
        }
        xmlSecKeysMngr* get() const { return m_manager.get(); }
        explicit operator bool() const { return static_cast<bool>(m_manager); }

    private:
        VerificationManagers* m_owner;
        std::string m_key;
        KeysMngrPtr m_manager;
    };

    /// An idle manager for that trusted certificate, or a new one; empty with `error` set when xmlsec
    /// refuses (the certificate is unreadable, for example).
    Lease take(std::string_view trustedCaPem, std::string& error) {
        std::string key(trustedCaPem);
        {
            std::lock_guard lock(m_mutex);
            if (auto it = m_idle.find(key); it != m_idle.end() && !it->second.empty()) {
                KeysMngrPtr manager = std::move(it->second.back());
                it->second.pop_back();
                return Lease(this, std::move(key), std::move(manager));
            }
        }
        KeysMngrPtr manager(xmlSecKeysMngrCreate());
        if (!manager || xmlSecCryptoAppDefaultKeysMngrInit(manager.get()) < 0) {
            error = "falha ao preparar a verificação: " + detail::takeXmlSecErrors();
            return Lease(this, std::move(key), nullptr);
        }
        if (!trustedCaPem.empty() &&
            xmlSecCryptoAppKeysMngrCertLoadMemory(manager.get(),
                                                  reinterpret_cast<const xmlSecByte*>(trustedCaPem.data()),
                                                  static_cast<xmlSecSize>(trustedCaPem.size()),
                                                  xmlSecKeyDataFormatPem, xmlSecKeyDataTypeTrusted) < 0) {
            error = "certificado confiável ilegível: " + detail::takeXmlSecErrors();
            return Lease(this, std::move(key), nullptr);
        }
        return Lease(this, std::move(key), std::move(manager));
    }

    /// Destroys the idle managers (before xmlsec shuts down).
    void clear() {
        std::lock_guard lock(m_mutex);
        m_idle.clear();
    }

private:
    // Bounds (a manager holds about 1 MB, the parsed system store): a pool keeps as many managers as
    // verifications ran at once, up to kPerCertificate; at most kCertificates trusted certificates are
    // pooled, the others get a manager per call as before.
    static constexpr std::size_t kPerCertificate = 4;
    static constexpr std::size_t kCertificates = 8;

    void giveBack(const std::string& key, KeysMngrPtr manager) {
        std::lock_guard lock(m_mutex);
        auto it = m_idle.find(key);
        if (it == m_idle.end()) {
            if (m_idle.size() >= kCertificates) return;
            it = m_idle.emplace(key, std::vector<KeysMngrPtr>()).first;
        }
        if (it->second.size() < kPerCertificate) it->second.push_back(std::move(manager));
    }

    std::mutex m_mutex;
    std::map<std::string, std::vector<KeysMngrPtr>> m_idle;
};

// xmlsec's keys manager trusts the system's CA store as well as the certificate given, so a signer
// chaining to any public root would pass: the signing certificate must chain to the given one alone.
bool chainsToOnly(X509* certificate, std::string_view trustedCaPem, std::string& why) {
    Handle<X509_STORE, X509_STORE_free> store(X509_STORE_new());
    Handle<BIO, BIO_free> bio(BIO_new_mem_buf(trustedCaPem.data(), static_cast<int>(trustedCaPem.size())));
    if (!store || !bio) {
        why = "falha ao preparar a cadeia confiável";
        return false;
    }
    int lidos = 0;
    while (X509* ca = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store.get(), ca);
        X509_free(ca);
        ++lidos;
    }
    ERR_clear_error(); // the end of the PEM text
    if (lidos == 0) {
        why = "certificado confiável ilegível";
        return false;
    }
    Handle<X509_STORE_CTX, X509_STORE_CTX_free> ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), certificate, nullptr) != 1) {
        why = "falha ao preparar a cadeia confiável";
        return false;
    }
    if (X509_verify_cert(ctx.get()) == 1) return true;
    why = std::string("o certificado da assinatura não pertence à cadeia confiável: ") +
          X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
    ERR_clear_error();
    return false;
}

} // namespace

namespace detail {

void releaseVerificationManagers() {
    VerificationManagers::instance().clear();
}

} // namespace detail

XmlSigner::XmlSigner(const crypto::Credential& certificate) : m_credential(certificate) {
    ensureCLibraries();
    EVP_PKEY* pkey = certificate.key();
    if (!pkey || EVP_PKEY_up_ref(pkey) != 1) throw XmlError("certificado sem chave privada");
    xmlSecKeyDataPtr data = xmlSecOpenSSLEvpKeyAdopt(pkey);
    if (!data) {
        EVP_PKEY_free(pkey);
        fail("xmlsec não aceitou a chave do certificado");
    }
    m_key = xmlSecKeyCreate();
    if (!m_key || xmlSecKeySetValue(m_key, data) < 0) {
        xmlSecKeyDataDestroy(data);
        fail("xmlsec não aceitou a chave do certificado");
    }
    // Only the leaf goes into KeyInfo: the schema accepts a single X509Certificate.
    m_certificateBase64 = crypto::base64(certificate.certificateDer());
}

XmlSigner::~XmlSigner() {
    if (m_key) xmlSecKeyDestroy(m_key);
}

namespace {

constexpr std::string_view kC14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
constexpr std::string_view kRsaSha1 = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
constexpr std::string_view kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
constexpr std::string_view kSha1 = "http://www.w3.org/2000/09/xmldsig#sha1";

// An attribute value as canonical XML writes it.
void appendCanonicalAttribute(std::string& out, std::string_view value) {
    for (char c : value) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += "&#x9;"; break;
        case '\n': out += "&#xA;"; break;
        case '\r': out += "&#xD;"; break;
        default: out += c;
        }
    }
}

// SignedInfo in canonical form, as it is canonicalized in place: its default namespace is the one
// Signature declares (in scope from there, C14N writes it on the apex), the empty elements written
// out, attribute values escaped.
std::string canonicalSignedInfo(std::string_view uri, std::string_view digestBase64) {
    std::string s;
    s.reserve(700);
    s += "<SignedInfo xmlns=\"";
    s += dsigNs;
    s += "\"><CanonicalizationMethod Algorithm=\"";
    s += kC14n;
    s += "\"></CanonicalizationMethod><SignatureMethod Algorithm=\"";
    s += kRsaSha1;
    s += "\"></SignatureMethod><Reference URI=\"";
    appendCanonicalAttribute(s, uri);
    s += "\"><Transforms><Transform Algorithm=\"";
    s += kEnveloped;
    s += "\"></Transform><Transform Algorithm=\"";
    s += kC14n;
    s += "\"></Transform></Transforms><DigestMethod Algorithm=\"";
    s += kSha1;
    s += "\"></DigestMethod><DigestValue>";
    s += digestBase64; // Base64 needs no escaping
    s += "</DigestValue></Reference></SignedInfo>";
    return s;
}

// True when nothing from this element up puts more than a default namespace in the scope of its
// children: a prefixed namespace or an xml: attribute (xml:lang) of an ancestor is rendered on the apex
// of an inclusive C14N. The documents of the layout have neither; SignedInfo's canonical form is then
// the one canonicalSignedInfo writes, and the signed element's is written directly.
bool inheritsOnlyDefaultNamespace(const xmlNode* parent) {
    for (const xmlNode* n = parent; n && n->type == XML_ELEMENT_NODE; n = n->parent) {
        for (const xmlNs* ns = n->nsDef; ns; ns = ns->next)
            if (ns->prefix) return false;
        for (const xmlAttr* a = n->properties; a; a = a->next)
            if (a->ns && xmlStrEqual(a->ns->href, XML_XML_NAMESPACE)) return false;
    }
    return true;
}

void appendCanonicalText(std::string& out, const xmlChar* text) {
    if (!text) return;
    for (const char* p = cc(text); *p; ++p) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\r': out += "&#xD;"; break;
        default: out += *p;
        }
    }
}

const xmlChar* defaultNamespaceOf(const xmlNode* element) {
    return element->ns ? element->ns->href : xc("");
}

// Inclusive C14N 1.0 (no comments) of an element whose names carry no prefix: what the fiscal documents
// are made of. An element renders xmlns="..." where its default namespace differs from the one its
// output parent rendered; attributes come sorted by name. False for any other shape (a prefix, an
// attribute of a namespace, a processing instruction, an entity reference): libxml2 then canonicalizes.
bool writeUnprefixedCanonical(const xmlNode* element, const xmlChar* parentDefault, std::string& out) {
    if (element->ns && element->ns->prefix) return false;
    for (const xmlNs* ns = element->nsDef; ns; ns = ns->next)
        if (ns->prefix) return false;
    const xmlChar* own = defaultNamespaceOf(element);
    out += '<';
    out += cc(element->name);
    if (!xmlStrEqual(own, parentDefault)) {
        out += " xmlns=\"";
        appendCanonicalAttribute(out, cc(own));
        out += '"';
    }
    const xmlAttr* attributes[16];
    std::size_t count = 0;
    for (const xmlAttr* a = element->properties; a; a = a->next) {
        if (a->ns || count == std::size(attributes)) return false;
        if (a->children && (a->children->type != XML_TEXT_NODE || a->children->next)) return false;
        attributes[count++] = a;
    }
    std::sort(attributes, attributes + count,
              [](const xmlAttr* x, const xmlAttr* y) { return xmlStrcmp(x->name, y->name) < 0; });
    for (std::size_t i = 0; i < count; ++i) {
        out += ' ';
        out += cc(attributes[i]->name);
        out += "=\"";
        if (attributes[i]->children && attributes[i]->children->content)
            appendCanonicalAttribute(out, cc(attributes[i]->children->content));
        out += '"';
    }
    out += '>';
    for (const xmlNode* c = element->children; c; c = c->next) {
        switch (c->type) {
        case XML_ELEMENT_NODE:
            if (!writeUnprefixedCanonical(c, own, out)) return false;
            break;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            appendCanonicalText(out, c->content);
            break;
        case XML_COMMENT_NODE:
            break;
        default:
            return false;
        }
    }
    out += "</";
    out += cc(element->name);
    out += '>';
    return true;
}

// SHA-1 of the canonical form of the element's subtree. The Signature goes beside the element, never
// inside it, so the enveloped-signature transform removes nothing from what is digested here.
std::string canonicalDigest(const Document& document, xmlNode* element) {
    // Written directly when nothing but a default namespace comes from above, else by libxml2.
    std::string canonical;
    if (inheritsOnlyDefaultNamespace(element->parent)) {
        canonical.reserve(16384);
        if (!writeUnprefixedCanonical(element, xc(""), canonical)) canonical.clear();
    }
    if (canonical.empty()) canonical = document.canonical(Node(element));
    return crypto::sha1(canonical);
}

xmlNode* addElement(xmlNode* parent, xmlNs* ns, const char* name, std::string_view algorithm = {}) {
    xmlNode* n = xmlNewChild(parent, ns, xc(name), nullptr);
    if (!n) throw XmlError("sem memória para a assinatura");
    if (!algorithm.empty() && !xmlNewProp(n, xc("Algorithm"), xc(std::string(algorithm).c_str())))
        throw XmlError("sem memória para a assinatura");
    return n;
}

void addText(xmlNode* parent, xmlNs* ns, const char* name, const std::string& text) {
    if (!xmlNewTextChild(parent, ns, xc(name), xc(text.c_str()))) throw XmlError("sem memória para a assinatura");
}

// Takes the Signature out of the document again unless the signing went through.
class SignatureInProgress {
public:
    explicit SignatureInProgress(xmlNode* node) : m_node(node) {}
    ~SignatureInProgress() {
        if (m_node) {
            xmlUnlinkNode(m_node);
            xmlFreeNode(m_node);
        }
    }
    SignatureInProgress(const SignatureInProgress&) = delete;
    SignatureInProgress& operator=(const SignatureInProgress&) = delete;
    void done() { m_node = nullptr; }

private:
    xmlNode* m_node;
};

} // namespace

void XmlSigner::sign(Document& document, std::string_view elementName) const {
    signInPlace(document, elementName);
}

xmlNode* XmlSigner::signInPlace(Document& document, std::string_view elementName) const {
    ensureCLibraries();
    std::string error;
    xmlDoc* doc = document.raw();
    xmlNode* element = uniqueElement(document, elementName, error);
    if (!element) throw XmlError("assinatura: " + error);
    const std::string id = Node(element).attribute("Id");
    if (id.empty()) throw XmlError("assinatura: " + std::string(elementName) + " sem atributo Id");
    if (signatureOf(element)) throw XmlError("assinatura: " + std::string(elementName) + " já está assinado");
    if (!element->parent || element->parent->type != XML_ELEMENT_NODE)
        throw XmlError("assinatura: " + std::string(elementName) + " não está dentro de outro elemento");

    const std::string uri = "#" + id;
    const std::string digestValue = crypto::base64(canonicalDigest(document, element));

    XmlNodePtr created(xmlNewDocNode(doc, nullptr, xc("Signature"), nullptr));
    xmlNs* ns = created ? xmlNewNs(created.get(), xc(dsigNs), nullptr) : nullptr;
    if (!ns) throw XmlError("sem memória para a assinatura");
    xmlSetNs(created.get(), ns);
    xmlNode* signature = created.get();
    if (!xmlAddChild(element->parent, signature)) throw XmlError("sem memória para a assinatura");
    created.release();
    SignatureInProgress pending(signature); // a failure below leaves the document as it was

    xmlNode* signedInfo = addElement(signature, ns, "SignedInfo");
    addElement(signedInfo, ns, "CanonicalizationMethod", kC14n);
    addElement(signedInfo, ns, "SignatureMethod", kRsaSha1);
    xmlNode* reference = addElement(signedInfo, ns, "Reference");
    if (!xmlNewProp(reference, xc("URI"), xc(uri.c_str()))) throw XmlError("sem memória para a assinatura");
    xmlNode* transforms = addElement(reference, ns, "Transforms");
    addElement(transforms, ns, "Transform", kEnveloped);
    addElement(transforms, ns, "Transform", kC14n);
    addElement(reference, ns, "DigestMethod", kSha1);
    addText(reference, ns, "DigestValue", digestValue);

    const std::string canonical = inheritsOnlyDefaultNamespace(element->parent)
                                      ? canonicalSignedInfo(uri, digestValue)
                                      : document.canonical(Node(signedInfo));
    std::string signatureValue;
    try {
        signatureValue = crypto::base64(m_credential.signSha1(canonical));
    } catch (const crypto::CryptoError& e) {
        // "falha ao assinar: <what the token or OpenSSL said>" -> "falha ao assinar infNFe: <...>"
        std::string why = e.what();
        constexpr std::string_view prefix = "falha ao assinar";
        if (why.starts_with(prefix)) why.erase(0, prefix.size());
        while (!why.empty() && (why.front() == ':' || why.front() == ' '))
            why.erase(0, 1);
        throw XmlError("falha ao assinar " + std::string(elementName) + (why.empty() ? "" : ": " + why));
    }
    addText(signature, ns, "SignatureValue", signatureValue);
    xmlNode* keyInfo = addElement(signature, ns, "KeyInfo");
    xmlNode* x509Data = addElement(keyInfo, ns, "X509Data");
    addText(x509Data, ns, "X509Certificate", m_certificateBase64);
    pending.done();
    return signature;
}

void XmlSigner::signWithXmlSec(Document& document, std::string_view elementName) const {
    std::string error;
    xmlDoc* doc = document.raw();
    xmlNode* element = uniqueElement(document, elementName, error);
    if (!element) throw XmlError("assinatura: " + error);
    const std::string id = registerId(doc, element);
    if (id.empty()) throw XmlError("assinatura: " + std::string(elementName) + " sem atributo Id");
    if (signatureOf(element)) throw XmlError("assinatura: " + std::string(elementName) + " já está assinado");

    xmlNode* signNode =
        xmlSecTmplSignatureCreate(doc, xmlSecTransformInclC14NId, xmlSecTransformRsaSha1Id, nullptr);
    if (!signNode) fail("falha ao criar o modelo da assinatura");
    xmlAddChild(element->parent, signNode); // the document owns the template from here on
    const std::string uri = "#" + id;
    xmlNode* ref =
        xmlSecTmplSignatureAddReference(signNode, xmlSecTransformSha1Id, nullptr, xc(uri.c_str()), nullptr);
    if (!ref || !xmlSecTmplReferenceAddTransform(ref, xmlSecTransformEnvelopedId) ||
        !xmlSecTmplReferenceAddTransform(ref, xmlSecTransformInclC14NId))
        fail("falha ao montar a referência da assinatura");
    stripBlankText(signNode);

    DSigCtxPtr ctx(xmlSecDSigCtxCreate(nullptr));
    if (!ctx) fail("falha ao criar o contexto de assinatura");
    ctx->signKey = xmlSecKeyDuplicate(m_key); // freed with the context
    if (!ctx->signKey) fail("falha ao preparar a chave");
    crypto::takeTokenFailure();
    if (xmlSecDSigCtxSign(ctx.get(), signNode) < 0) {
        // A token key fails inside xmlsec with a bare error; what the token said comes first.
        if (const std::string token = crypto::takeTokenFailure(); !token.empty()) {
            detail::takeXmlSecErrors();
            ERR_clear_error();
            throw XmlError("falha ao assinar " + std::string(elementName) + ": " + token);
        }
        fail("falha ao assinar " + std::string(elementName));
    }

    xmlNode* keyInfo = xmlNewChild(signNode, signNode->ns, xc("KeyInfo"), nullptr);
    xmlNode* x509Data = xmlNewChild(keyInfo, signNode->ns, xc("X509Data"), nullptr);
    xmlNewChild(x509Data, signNode->ns, xc("X509Certificate"), xc(m_certificateBase64.c_str()));
    // xmlsec ends the Base64 texts with a line break; inside SignedInfo it is signed as written,
    // outside (SignatureValue) it is only cosmetic. Keep SignedInfo, trim SignatureValue.
    xmlNode* value = xmlSecFindChild(signNode, xc("SignatureValue"), xc(dsigNs));
    if (value && value->children && value->children->type == XML_TEXT_NODE) {
        xmlChar* t = xmlNodeGetContent(value);
        std::string s = t ? cc(t) : "";
        xmlFree(t);
        std::string clean;
        for (char c : s)
            if (c != '\n' && c != '\r') clean += c;
        xmlNodeSetContent(value, xc(clean.c_str()));
    }
}

std::string XmlSigner::sign(std::string_view xml, std::string_view elementName) const {
    return signText(xml, elementName).xml;
}

SignedText XmlSigner::signText(std::string_view xml, std::string_view elementName) const {
    SignedText r{Document::parse(xml), {}};
    xmlNode* signature = signInPlace(r.document, elementName);
    xmlDoc* doc = r.document.raw();
    xmlNode* root = xmlDocGetRootElement(doc);
    // The text read is the tree as it is serialized when it starts with the root's start tag (no
    // declaration, DTD, comment or blank before it) and ends with the root's end tag; the Signature
    // was added as the root's last child, so it goes right before that end tag. Anything else is
    // serialized again.
    std::string endTag = "</";
    if (root && root->ns && root->ns->prefix) endTag += cc(root->ns->prefix) + std::string(":");
    if (root) endTag += cc(root->name);
    endTag += '>';
    const bool spliced = root && signature->parent == root && doc->intSubset == nullptr && xml.size() > endTag.size() &&
                         xml.front() == '<' && xml[1] != '?' && xml[1] != '!' && xml.ends_with(endTag);
    if (!spliced) {
        r.xml = r.document.serialize(false);
        return r;
    }
    const std::string signatureText = r.document.serialize(Node(signature));
    r.xml.clear();
    r.xml.reserve(xml.size() + signatureText.size());
    r.xml.append(xml.substr(0, xml.size() - endTag.size()));
    r.xml += signatureText;
    r.xml += endTag;
    return r;
}

VerifyResult verifySignature(const Document& document, std::string_view elementName,
                             std::string_view trustedCaPem) {
    VerifyResult result;
    xmlNode* element = uniqueElement(document, elementName, result.message);
    if (!element) return result;
    return verifySignature(document, Node(element), trustedCaPem);
}

VerifyResult verifySignature(const Document& document, Node signedElement, std::string_view trustedCaPem) {
    ensureCLibraries();
    detail::takeXmlSecErrors();
    VerifyResult result;
    xmlDoc* doc = document.raw();
    xmlNode* element = signedElement.raw();
    if (!element || element->doc != doc) {
        result.message = "elemento assinado não pertence ao documento";
        return result;
    }
    const std::string elementName = signedElement.name();
    const std::string id = registerId(doc, element);
    xmlNode* signNode = signatureOf(element);
    if (!signNode) {
        result.message = elementName + " não está assinado";
        return result;
    }
    // The one Reference must point at this element: a signature over something else proves nothing.
    xmlNode* signedInfo = xmlSecFindChild(signNode, xc("SignedInfo"), xc(dsigNs));
    xmlNode* reference = signedInfo ? xmlSecFindChild(signedInfo, xc("Reference"), xc(dsigNs)) : nullptr;
    xmlChar* uri = reference ? xmlGetProp(reference, xc("URI")) : nullptr;
    const std::string uriText = uri ? cc(uri) : "";
    xmlFree(uri);
    if (id.empty() || uriText != "#" + id) {
        result.message = "a assinatura não se refere ao Id de " + elementName;
        return result;
    }
    const auto mngr = VerificationManagers::instance().take(trustedCaPem, result.message);
    if (!mngr) return result;
    DSigCtxPtr ctx(xmlSecDSigCtxCreate(mngr.get()));
    if (!ctx) {
        result.message = "falha ao criar o contexto de verificação";
        return result;
    }
    if (trustedCaPem.empty()) ctx->keyInfoReadCtx.flags |= XMLSEC_KEYINFO_FLAGS_X509DATA_DONT_VERIFY_CERTS;
    if (xmlSecDSigCtxVerify(ctx.get(), signNode) < 0) {
        result.message = "assinatura não verificável: " + detail::takeXmlSecErrors();
        return result;
    }
    if (ctx->status != xmlSecDSigStatusSucceeded) {
        result.message = "assinatura inválida: o documento foi alterado depois de assinado";
        detail::takeXmlSecErrors();
        return result;
    }
    if (xmlNode* cert = xmlSecFindNode(signNode, xc("X509Certificate"), xc(dsigNs))) {
        xmlChar* t = xmlNodeGetContent(cert);
        const std::string der = crypto::base64Decode(t ? cc(t) : "");
        xmlFree(t);
        const auto* p = reinterpret_cast<const unsigned char*>(der.data());
        if (X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()))) {
            const bool confiavel = trustedCaPem.empty() || chainsToOnly(x, trustedCaPem, result.message);
            BIO* bio = BIO_new(BIO_s_mem());
            PEM_write_bio_X509(bio, x);
            char* data = nullptr;
            const long n = BIO_get_mem_data(bio, &data);
            result.certificatePem.assign(data, static_cast<std::size_t>(n));
            BIO_free(bio);
            X509_free(x);
            if (!confiavel) return result;
        }
    } else if (!trustedCaPem.empty()) {
        result.message = "a assinatura não traz o certificado para conferir a cadeia confiável";
        return result;
    }
    result.valid = true;
    return result;
}

} // namespace kestrova::xml
