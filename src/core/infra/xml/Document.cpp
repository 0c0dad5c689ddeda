/*
 * Wraps libxml2 parsing, element navigation, serialization and C14N behind Document, which owns
 * the xmlDoc, and Node, a raw element pointer that lives only as long as its Document. Every Node
 * method returns an empty value on a null node, so chained lookups such as childText simply yield
 * an empty string when a step is missing. Parse errors are not printed; the parser context's last
 * error becomes an XmlError with its line number. Serialization appends libxml2's output to a
 * std::string through a write callback, and canonical limits C14N to one subtree with a visibility
 * callback.
 */
#include "infra/xml/Document.h"

#include <fstream>
#include <sstream>

#include <libxml/c14n.h>
#include <libxml/xmlsave.h>

#include "infra/CLibraries.h"
#include "infra/xml/XmlError.h"
#include "infra/xml/XmlHandles.h"

namespace kestrova::xml {

namespace {

// NOCDATA merges CDATA sections into plain text nodes. NOERROR and NOWARNING keep libxml2 from
// printing; parse reads the error back from the context instead.
constexpr int parseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;

bool isElement(const xmlNode* n) {
    return n && n->type == XML_ELEMENT_NODE;
}

// An empty localName matches any element. The namespace is never compared, so "det" matches in
// every namespace.
bool named(const xmlNode* n, std::string_view localName) {
    return isElement(n) && (localName.empty() || localName == cc(n->name));
}

// Depth-first, pre-order walk over n and its following siblings, so results come in document
// order. A matching element is still descended into, so nested same-name elements are all
// collected. With first set, the check after the recursive call stops the outer levels too.
void collect(xmlNode* n, std::string_view localName, std::vector<Node>& out, bool first) {
    for (; n; n = n->next) {
        if (!isElement(n)) continue;
        if (named(n, localName)) {
            out.emplace_back(n);
            if (first) return;
        }
        collect(n->children, localName, out, first);
        if (first && !out.empty()) return;
    }
}

// Namespace declaration nodes are not tree nodes, so their parent element stands in for them. A
// node is output only when target is the node itself or one of its ancestors.
int visibleInSubtree(void* target, xmlNodePtr node, xmlNodePtr parent) {
    xmlNodePtr n = (node && node->type != XML_NAMESPACE_DECL) ? node : parent;
    for (; n; n = n->parent)
        if (n == target) return 1;
    return 0;
}

} // namespace

std::string Node::name() const {
    return m_node ? cc(m_node->name) : std::string();
}

std::string Node::namespaceUri() const {
    return (m_node && m_node->ns && m_node->ns->href) ? cc(m_node->ns->href) : std::string();
}

std::string Node::text() const {
    if (!m_node) return {};
    // xmlNodeGetContent allocates, so the text is copied before xmlFree; xmlFree also receives a
    // null pointer here.
    xmlChar* t = xmlNodeGetContent(m_node);
    std::string r = t ? cc(t) : "";
    xmlFree(t);
    return r;
}

std::string Node::attribute(std::string_view name) const {
    if (!m_node) return {};
    // The attribute is looked up without a namespace, so a prefixed attribute is not found.
    xmlChar* v = xmlGetNoNsProp(m_node, xc(std::string(name).c_str()));
    std::string r = v ? cc(v) : "";
    xmlFree(v);
    return r;
}

bool Node::hasAttribute(std::string_view name) const {
    return m_node && xmlHasNsProp(m_node, xc(std::string(name).c_str()), nullptr) != nullptr;
}

Node Node::parent() const {
    // The root's parent is the document node, not an element, so root().parent() is empty.
    return Node(m_node && isElement(m_node->parent) ? m_node->parent : nullptr);
}

Node Node::child(std::string_view localName) const {
    if (!m_node) return {};
    for (xmlNode* c = m_node->children; c; c = c->next)
        if (named(c, localName)) return Node(c);
    return {};
}

std::vector<Node> Node::children(std::string_view localName) const {
    std::vector<Node> r;
    if (!m_node) return r;
    for (xmlNode* c = m_node->children; c; c = c->next)
        if (named(c, localName)) r.emplace_back(c);
    return r;
}

Node Node::find(std::string_view localName) const {
    if (!m_node) return {};
    if (named(m_node, localName)) return *this;
    std::vector<Node> r;
    collect(m_node->children, localName, r, true);
    return r.empty() ? Node() : r.front();
}

std::vector<Node> Node::findAll(std::string_view localName) const {
    std::vector<Node> r;
    if (!m_node) return r;
    if (named(m_node, localName)) r.push_back(*this);
    collect(m_node->children, localName, r, false);
    return r;
}

std::string Node::childText(std::string_view path) const {
    Node n = *this;
    // Takes one segment per pass: for "infProt/cStat" it first takes child "infProt", then "cStat"
    // under it. An empty segment, as in "a//b", matches any first child element, and an empty path
    // returns this node's own text.
    while (n && !path.empty()) {
        const auto slash = path.find('/');
        n = n.child(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return n ? n.text() : std::string();
}

std::string Node::path() const {
    std::string r;
    // Climbs to the root and prefixes each step. Siblings with the same name (any namespace) are
    // counted to find this node's 1-based position; for the second of three det siblings the step
    // is "det[2]", and a lone child gets no index.
    for (xmlNode* n = m_node; isElement(n); n = n->parent) {
        std::string step = cc(n->name);
        int index = 0, same = 0;
        if (n->parent) {
            for (xmlNode* s = n->parent->children; s; s = s->next) {
                if (!isElement(s) || !xmlStrEqual(s->name, n->name)) continue;
                ++same;
                if (s == n) index = same;
            }
        }
        if (same > 1) step += "[" + std::to_string(index) + "]";
        r = r.empty() ? step : step + "/" + r;
    }
    return r;
}

Document Document::parse(std::string_view xml) {
    // Sets up the C libraries before any libxml2 call. The "UTF-8" argument is the encoding handed
    // to libxml2 for the input bytes.
    ensureCLibraries();
    XmlParserCtxtPtr ctxt(xmlNewParserCtxt());
    if (!ctxt) throw XmlError("sem memória para ler o XML");
    xmlDoc* doc = xmlCtxtReadMemory(ctxt.get(), xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8",
                                    parseOptions);
    // Rejects both a null result and a tree the context marks as not well-formed.
    if (!doc || !ctxt->wellFormed) {
        xmlFreeDoc(doc);
        const xmlError* e = xmlCtxtGetLastError(ctxt.get());
        std::string msg = e && e->message ? cc(xc(e->message)) : "XML inválido";
        // Drops the trailing newline from libxml2's message, so the text reads, for example, "XML
        // mal formado na linha 3: ..." on one line.
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' '))
            msg.pop_back();
        throw XmlError("XML mal formado" + (e ? " na linha " + std::to_string(e->line) : std::string()) +
                       ": " + msg);
    }
    return Document(doc);
}

Document Document::parseFile(const std::filesystem::path& file) {
    // Binary mode passes the bytes through unchanged, leaving encoding handling to the parser.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw XmlError("não foi possível abrir " + file.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return parse(ss.str());
}

Document Document::copyOf(Node node) {
    ensureCLibraries();
    if (!node) throw XmlError("cópia de elemento inexistente");
    // The handle frees the new document if copying throws; release() hands ownership to the
    // Document only after the copy is set as root.
    XmlDocPtr doc(xmlNewDoc(xc("1.0")));
    xmlNode* copy = xmlDocCopyNode(node.raw(), doc.get(), 1);
    if (!copy) throw XmlError("falha ao copiar o elemento " + node.name());
    xmlDocSetRootElement(doc.get(), copy);
    return Document(doc.release());
}

Document::Document(Document&& other) noexcept : m_doc(other.m_doc) {
    other.m_doc = nullptr;
}

Document& Document::operator=(Document&& other) noexcept {
    // Without the self-check, self-assignment would free the document it is about to keep.
    if (this != &other) {
        xmlFreeDoc(m_doc);
        m_doc = other.m_doc;
        other.m_doc = nullptr;
    }
    return *this;
}

Document::~Document() {
    xmlFreeDoc(m_doc);
}

Node Document::root() const {
    return Node(m_doc ? xmlDocGetRootElement(m_doc) : nullptr);
}

namespace {

// Write callback for xmlSaveToIO: context is the target string, and returning len reports every
// byte as written.
int writeToString(void* context, const char* buffer, int len) {
    static_cast<std::string*>(context)->append(buffer, static_cast<std::size_t>(len));
    return len;
}

std::string save(xmlDoc* doc, xmlNode* node, bool declaration) {
    std::string out;
    // NO_EMPTY writes empty elements as <a></a>.
    int options = XML_SAVE_NO_EMPTY | (declaration ? 0 : XML_SAVE_NO_DECL);
    xmlSaveCtxtPtr ctx = xmlSaveToIO(writeToString, nullptr, &out, "UTF-8", options);
    if (!ctx) throw XmlError("falha ao gravar o XML");
    const long rc = node ? xmlSaveTree(ctx, node) : xmlSaveDoc(ctx, doc);
    // Closing flushes the buffered output into out and frees the context before rc is checked, so
    // the context is released on failure too.
    xmlSaveClose(ctx);
    if (rc < 0) throw XmlError("falha ao gravar o XML");
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

} // namespace

std::string Document::serialize(bool declaration) const {
    std::string out = save(m_doc, nullptr, declaration);
    if (declaration) {
        // libxml2 writes the declaration with double quotes and a line break; keep it on one line.
        const auto nl = out.find("?>\n");
        // nl + 2 is the '\n' right after "?>".
        if (nl != std::string::npos) out.erase(nl + 2, 1);
    }
    return out;
}

std::string Document::serialize(Node node) const {
    return save(m_doc, node.raw(), false);
}

std::string Document::canonical(Node node) const {
    xmlOutputBufferPtr buf = xmlAllocOutputBuffer(nullptr);
    if (!buf) throw XmlError("sem memória para canonicalizar");
    // The last two arguments select no inclusive prefix list and no comments. With a node, only
    // its subtree is output.
    const int rc = node ? xmlC14NExecute(m_doc, visibleInSubtree, node.raw(), XML_C14N_1_0, nullptr, 0, buf)
                        : xmlC14NDocSaveTo(m_doc, nullptr, XML_C14N_1_0, nullptr, 0, buf);
    std::string r;
    // The content is copied before xmlOutputBufferClose, which frees the buffer.
    if (rc >= 0) r.assign(cc(xmlOutputBufferGetContent(buf)), xmlOutputBufferGetSize(buf));
    xmlOutputBufferClose(buf);
    if (rc < 0) throw XmlError("falha na canonicalização C14N");
    return r;
}

} // namespace kestrova::xml
