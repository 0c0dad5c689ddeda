#pragma once
// RAII XML document (libxml2 underneath, hidden from callers) and a light view on its elements.
// Parsing never touches the network and never expands external entities.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace kestrova::xml {

/// Non-owning view on an element of a Document; valid while the document lives.
class Node {
public:
    Node() = default;
    explicit Node(_xmlNode* node) : m_node(node) {}
    explicit operator bool() const { return m_node != nullptr; }

    std::string name() const; // local name
    std::string namespaceUri() const;
    /// Text content (all descendant text joined).
    std::string text() const;
    /// Attribute value, empty when absent.
    std::string attribute(std::string_view name) const;
    bool hasAttribute(std::string_view name) const;
    Node parent() const;
    /// First child element with that local name (any namespace).
    Node child(std::string_view localName) const;
    /// Child elements, all of them or those with the local name.
    std::vector<Node> children(std::string_view localName = {}) const;
    /// First element with that local name in document order, this one included.
    Node find(std::string_view localName) const;
    /// Every element with that local name below and including this one, in document order.
    std::vector<Node> findAll(std::string_view localName) const;
    /// Text of the element at a child path ("infProt/cStat"); empty when any step is missing.
    std::string childText(std::string_view path) const;
    /// Location for messages: "NFe/infNFe/det[2]/prod/cEAN" (index only where siblings share the name).
    std::string path() const;

    _xmlNode* raw() const { return m_node; }
    bool operator==(const Node& other) const { return m_node == other.m_node; }

private:
    _xmlNode* m_node = nullptr;
};

class Document {
public:
    /// Throws XmlError("linha N: message") for text that is not well-formed XML.
    static Document parse(std::string_view xml);
    static Document parseFile(const std::filesystem::path& file);
    /// A new document whose root is a deep copy of node, with the namespaces it uses declared.
    static Document copyOf(Node node);

    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();

    Node root() const;
    /// UTF-8 text; with the XML declaration when asked. Empty elements are written <a></a>.
    std::string serialize(bool declaration = false) const;
    /// Outer XML of an element of this document, as it is in the tree (no declarations added).
    std::string serialize(Node node) const;
    /// Inclusive C14N 1.0 (no comments) of the element's subtree, or of the whole document.
    std::string canonical(Node node = Node()) const;

    _xmlDoc* raw() const { return m_doc; }

private:
    explicit Document(_xmlDoc* doc) : m_doc(doc) {}
    _xmlDoc* m_doc = nullptr;
};

} // namespace kestrova::xml
