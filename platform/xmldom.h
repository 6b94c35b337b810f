// A namespace-aware, read-only XML DOM over libxml2, offering the few W3C
// node operations the XMP reader needs. Parsing never touches the network
// or the file system: documents with a DOCTYPE are refused outright, so no
// entity is ever declared, expanded or loaded.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumbrel {

// W3C DOM node type numbers.
enum class TDOMNodeType : int {
    ntUnknown = 0,
    ntElement = 1,
    ntAttribute = 2,
    ntText = 3,
    ntCData = 4,
    ntEntityReference = 5,
    ntProcessingInstruction = 7,
    ntComment = 8,
    ntDocument = 9,
};

class TDOMNamedNodeMap;

// A handle on a node of a TXMLDocument; valid while the document lives and
// is not reloaded. A default-constructed handle is the null node.
//
// Whitespace-only text that sits beside element siblings is formatting, not
// content: FirstChild, NextSibling and HasChildNodes pass over it. Namespace
// declarations are not reported as attributes.
class TDOMNode {
public:
    TDOMNode() = default;
    explicit operator bool() const { return node_ != nullptr; }
    bool operator==(const TDOMNode& other) const = default;

    TDOMNodeType NodeType() const;
    // The qualified name of an element or attribute ("rdf:li"), the target
    // of a processing instruction, "#text", "#comment" or "#document".
    std::u16string NodeName() const;
    // Text of a text, comment or processing instruction node, the value of an
    // attribute; empty for elements and documents.
    std::u16string NodeValue() const;
    std::u16string NamespaceURI() const;
    std::u16string Prefix() const;
    std::u16string LocalName() const;

    bool HasChildNodes() const { return static_cast<bool>(FirstChild()); }
    // Number of children as FirstChild/NextSibling walk them.
    int ChildCount() const;
    TDOMNode FirstChild() const;
    TDOMNode NextSibling() const;

    // The attributes of an element, in document order (empty otherwise).
    TDOMNamedNodeMap Attributes() const;
    // Value of the attribute with this qualified name, empty when missing.
    std::u16string GetAttribute(std::u16string_view qualifiedName) const;
    // Value of the attribute in this namespace (empty: no namespace) with
    // this local name, empty when missing.
    std::u16string GetAttributeNS(std::u16string_view namespaceURI,
                                  std::u16string_view localName) const;

    // An element and everything inside it as UTF-8 XML text that stands on
    // its own: the namespaces it uses from its ancestors are declared on it.
    // Empty for any other node.
    std::string OuterXml() const;

private:
    friend class TXMLDocument;
    friend class TDOMNamedNodeMap;
    TDOMNode(void* node, bool isAttribute) : node_(node), isAttribute_(isAttribute) {}
    void* node_ = nullptr;
    bool isAttribute_ = false;
};

class TDOMNamedNodeMap {
public:
    int Length() const { return static_cast<int>(items_.size()); }
    // The null node when index is out of range.
    TDOMNode Item(int index) const;
    // The attribute with this qualified name, or the null node.
    TDOMNode GetNamedItem(std::u16string_view qualifiedName) const;

private:
    friend class TDOMNode;
    std::vector<TDOMNode> items_;
};

class TXMLDocument {
public:
    TXMLDocument();
    ~TXMLDocument();
    TXMLDocument(const TXMLDocument&) = delete;
    TXMLDocument& operator=(const TXMLDocument&) = delete;

    // Parses the bytes (UTF-8 unless they declare or mark another encoding)
    // and replaces the document. Answers false, leaving the document empty,
    // when the text is not well-formed XML, is not namespace-well-formed, or
    // has a DOCTYPE.
    bool LoadFromMemory(const void* data, size_t size);
    bool IsLoaded() const;
    // The document node (null when nothing is loaded); its children are the
    // top-level nodes.
    TDOMNode Document() const;
    // libxml2's serialisation of the whole document as UTF-8, with an XML
    // declaration; empty when nothing is loaded.
    std::string Xml() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace lumbrel
