/*
 * Parses XML bytes into a libxml2 tree and answers DOM-style questions straight from it,
 * converting names and values to UTF-16 on each call. Loading refuses a DOCTYPE, then makes one
 * pass that marks formatting whitespace; the child and sibling steps depend on those marks. Node
 * handles are bare pointers into the tree that the document object owns, plus a flag telling
 * attributes from other nodes, so freeing or reloading the document leaves them dangling.
 */
#include "platform/xmldom.h"

#include "platform/unicode.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <climits>
#include <cstring>
#include <new>

namespace lumbrel {

namespace {

// Marks formatting whitespace in a node's _private field (free for
// applications), so the walk can skip it in constant time while the
// serialisation still shows the text as read.
char gFormattingMark;

xmlNode* AsNode(void* p) {
    return static_cast<xmlNode*>(p);
}
xmlAttr* AsAttr(void* p) {
    return static_cast<xmlAttr*>(p);
}

std::u16string Wide(const xmlChar* s) {
    return s ? Utf8ToUtf16(reinterpret_cast<const char*>(s)) : std::u16string();
}

// A namespace URI. Without entity substitution libxml2 keeps each "&" of an
// xmlns value as the reference "&#38;" in the href; a real "&#38;" would
// itself be stored as "&#38;#38;", so turning each one back is exact.
std::u16string NamespaceHref(const xmlNs* ns) {
    if (!ns) return {};
    const std::u16string raw = Wide(ns->href);
    constexpr std::u16string_view kAmp = u"&#38;";
    std::u16string uri;
    size_t from = 0;
    // Copies the text before each match, puts one "&" in its place and jumps past the match, so
    // what it produced is not scanned again: "a&#38;#38;b" becomes "a&#38;b".
    for (size_t at; (at = raw.find(kAmp, from)) != std::u16string::npos; from = at + kAmp.size())
        uri.append(raw, from, at - from).push_back(u'&');
    return uri.append(raw, from);
}

// Takes ownership of a string libxml2 allocated.
std::u16string TakeWide(xmlChar* s) {
    std::u16string out = Wide(s);
    if (s) xmlFree(s);
    return out;
}

// A node in a default namespace has an xmlNs without a prefix, so its name comes out bare, just
// like that of a node in no namespace.
std::u16string QualifiedName(const xmlChar* name, const xmlNs* ns) {
    std::u16string out;
    if (ns && ns->prefix) {
        out = Wide(ns->prefix);
        out.push_back(u':');
    }
    out += Wide(name);
    return out;
}

bool IsFormatting(const xmlNode* n) {
    return n->_private == &gFormattingMark;
}

const xmlNode* SkipFormatting(const xmlNode* n) {
    while (n && IsFormatting(n))
        n = n->next;
    return n;
}

// Missing content counts as whitespace, the same as an empty string.
bool IsWhitespaceOnly(const xmlChar* s) {
    if (!s) return true;
    for (; *s; ++s)
        if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n') return false;
    return true;
}

// Marks whitespace-only text children of every element that also has element
// children. Iterative: the parser bounds the depth, but the walk does not
// rely on it.
void MarkFormattingWhitespace(xmlDoc* doc) {
    std::vector<xmlNode*> pending;
    // Comments and processing instructions may stand beside the root at the top level, so the root
    // is picked by type.
    for (xmlNode* n = doc->children; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE) pending.push_back(n);
    while (!pending.empty()) {
        xmlNode* element = pending.back();
        pending.pop_back();
        bool hasElementChild = false;
        for (xmlNode* c = element->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE) {
                hasElementChild = true;
                pending.push_back(c);
            }
        if (!hasElementChild) continue;
        // In "<a> <b/> </a>" both spaces are marked. In "<a> </a>" the space is kept as content,
        // because without an element child the loop above has already moved on.
        for (xmlNode* c = element->children; c; c = c->next)
            if (c->type == XML_TEXT_NODE && IsWhitespaceOnly(c->content))
                c->_private = &gFormattingMark;
    }
}

// Lives on the stack of LoadFromMemory and is reached from the SAX callback through the parser
// context's _private field.
struct ParseGuard {
    bool sawDoctype = false;
};

// Called for every DOCTYPE, before any of its subset is read: stop at once.
void RefuseDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
    static_cast<ParseGuard*>(ctxt->_private)->sawDoctype = true;
    // Stopping leaves a partial tree behind; the flag set just before is what lets LoadFromMemory
    // reject it explicitly.
    xmlStopParser(ctxt);
}

// Answers every entity lookup, general or parameter, with "not found".
xmlEntity* NoEntities(void*, const xmlChar*) {
    return nullptr;
}

// Offers no input for an external identifier, so there is nothing for the parser to open.
xmlParserInput* NoExternalInput(void*, const xmlChar*, const xmlChar*) {
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------- TDOMNode

TDOMNodeType TDOMNode::NodeType() const {
    if (!node_) return TDOMNodeType::ntUnknown;
    if (isAttribute_) return TDOMNodeType::ntAttribute;
    switch (AsNode(node_)->type) {
    case XML_ELEMENT_NODE:
        return TDOMNodeType::ntElement;
    case XML_TEXT_NODE:
        return TDOMNodeType::ntText;
    case XML_CDATA_SECTION_NODE:
        return TDOMNodeType::ntCData;
    case XML_ENTITY_REF_NODE:
        return TDOMNodeType::ntEntityReference;
    case XML_PI_NODE:
        return TDOMNodeType::ntProcessingInstruction;
    case XML_COMMENT_NODE:
        return TDOMNodeType::ntComment;
    case XML_DOCUMENT_NODE:
        return TDOMNodeType::ntDocument;
    default:
        return TDOMNodeType::ntUnknown;
    }
}

std::u16string TDOMNode::NodeName() const {
    if (!node_) return {};
    if (isAttribute_) return QualifiedName(AsAttr(node_)->name, AsAttr(node_)->ns);
    const xmlNode* n = AsNode(node_);
    switch (n->type) {
    case XML_ELEMENT_NODE:
        return QualifiedName(n->name, n->ns);
    case XML_PI_NODE:
        return Wide(n->name);
    case XML_TEXT_NODE:
        return u"#text";
    case XML_CDATA_SECTION_NODE:
        return u"#cdata-section";
    case XML_COMMENT_NODE:
        return u"#comment";
    case XML_DOCUMENT_NODE:
        return u"#document";
    default:
        return Wide(n->name);
    }
}

std::u16string TDOMNode::NodeValue() const {
    if (!node_) return {};
    // xmlNodeGetContent joins the attribute's child nodes into a newly allocated string, which
    // TakeWide frees. The content pointers below belong to the tree and must not be freed.
    if (isAttribute_) return TakeWide(xmlNodeGetContent(AsNode(node_)));
    const xmlNode* n = AsNode(node_);
    switch (n->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        return Wide(n->content);
    default:
        return {};
    }
}

std::u16string TDOMNode::NamespaceURI() const {
    if (!node_) return {};
    const xmlNs* ns = nullptr;
    if (isAttribute_)
        ns = AsAttr(node_)->ns;
    else if (AsNode(node_)->type == XML_ELEMENT_NODE)
        ns = AsNode(node_)->ns;
    return NamespaceHref(ns);
}

std::u16string TDOMNode::Prefix() const {
    if (!node_) return {};
    const xmlNs* ns = nullptr;
    if (isAttribute_)
        ns = AsAttr(node_)->ns;
    else if (AsNode(node_)->type == XML_ELEMENT_NODE)
        ns = AsNode(node_)->ns;
    return ns && ns->prefix ? Wide(ns->prefix) : std::u16string();
}

std::u16string TDOMNode::LocalName() const {
    if (!node_) return {};
    if (isAttribute_) return Wide(AsAttr(node_)->name);
    if (AsNode(node_)->type == XML_ELEMENT_NODE) return Wide(AsNode(node_)->name);
    return {};
}

TDOMNode TDOMNode::FirstChild() const {
    if (!node_) return {};
    // An attribute's children are the nodes that hold its value. The marking pass does not visit
    // them, so they are returned without the whitespace filter.
    const xmlNode* first = isAttribute_ ? AsAttr(node_)->children : AsNode(node_)->children;
    if (!isAttribute_) first = SkipFormatting(first);
    return first ? TDOMNode(const_cast<xmlNode*>(first), false) : TDOMNode();
}

TDOMNode TDOMNode::NextSibling() const {
    if (!node_) return {};
    if (isAttribute_) return {}; // attributes are reached through the map only
    const xmlNode* next = SkipFormatting(AsNode(node_)->next);
    return next ? TDOMNode(const_cast<xmlNode*>(next), false) : TDOMNode();
}

int TDOMNode::ChildCount() const {
    int count = 0;
    // Each call walks the whole child list, so a loop that asks for the count on every turn
    // becomes quadratic. The INT_MAX bound keeps the int from overflowing.
    for (TDOMNode c = FirstChild(); c && count < INT_MAX; c = c.NextSibling())
        ++count;
    return count;
}

TDOMNamedNodeMap TDOMNode::Attributes() const {
    TDOMNamedNodeMap map;
    if (!node_ || isAttribute_ || AsNode(node_)->type != XML_ELEMENT_NODE) return map;
    // libxml2 keeps xmlns declarations in a separate list, not among the properties, which is why
    // they do not show up here.
    for (xmlAttr* a = AsNode(node_)->properties; a; a = a->next)
        map.items_.push_back(TDOMNode(a, true));
    return map;
}

std::u16string TDOMNode::GetAttribute(std::u16string_view qualifiedName) const {
    if (!node_ || isAttribute_ || AsNode(node_)->type != XML_ELEMENT_NODE) return {};
    // Compares the prefix as the document spells it; the same attribute under another prefix is
    // not found. GetAttributeNS does not depend on the prefix.
    for (xmlAttr* a = AsNode(node_)->properties; a; a = a->next)
        if (QualifiedName(a->name, a->ns) == qualifiedName) return TDOMNode(a, true).NodeValue();
    return {};
}

std::u16string TDOMNode::GetAttributeNS(std::u16string_view namespaceURI,
                                        std::u16string_view localName) const {
    if (!node_ || isAttribute_ || AsNode(node_)->type != XML_ELEMENT_NODE) return {};
    for (xmlAttr* a = AsNode(node_)->properties; a; a = a->next) {
        // An attribute without a prefix has no namespace even when its element is in a default
        // one, so its URI is empty and matches an empty namespaceURI.
        const std::u16string uri = NamespaceHref(a->ns);
        if (uri == namespaceURI && Wide(a->name) == localName) return TDOMNode(a, true).NodeValue();
    }
    return {};
}

std::string TDOMNode::OuterXml() const {
    if (!node_ || isAttribute_ || AsNode(node_)->type != XML_ELEMENT_NODE) return {};
    // A copy in a document of its own: copying declares on the copy every
    // namespace that was in scope only through an ancestor.
    xmlDoc* doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    if (!doc) throw std::bad_alloc();
    std::string out;
    xmlBuffer* buffer = nullptr;
    // The 1 asks for a deep copy, with attributes, namespaces and descendants.
    xmlNode* copy = xmlDocCopyNode(AsNode(node_), doc, 1);
    if (copy) {
        // From here the new document owns the copy, so xmlFreeDoc below releases both.
        xmlDocSetRootElement(doc, copy);
        buffer = xmlBufferCreate();
    }
    if (buffer) {
        // With an encoding named, characters stay characters instead of
        // turning into references.
        if (xmlSaveCtxt* save = xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_NO_DECL)) {
            const long written = xmlSaveTree(save, copy);
            // Closing flushes pending output into the buffer, so it has to come before the buffer
            // is read.
            xmlSaveClose(save);
            if (written >= 0)
                out.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                           static_cast<size_t>(xmlBufferLength(buffer)));
        }
        xmlBufferFree(buffer);
    }
    xmlFreeDoc(doc);
    // A serialised element has at least its tag, so an empty result means that one of the steps
    // above failed. The document is freed before the throw.
    if (out.empty()) throw std::bad_alloc();
    return out;
}

// -------------------------------------------------------- TDOMNamedNodeMap

TDOMNode TDOMNamedNodeMap::Item(int index) const {
    // The negative check must come first, as the cast below would turn -1 into a huge index.
    if (index < 0 || index >= Length()) return {};
    return items_[static_cast<size_t>(index)];
}

TDOMNode TDOMNamedNodeMap::GetNamedItem(std::u16string_view qualifiedName) const {
    for (const TDOMNode& item : items_)
        if (item.NodeName() == qualifiedName) return item;
    return {};
}

// ------------------------------------------------------------ TXMLDocument

struct TXMLDocument::Impl {
    xmlDoc* doc = nullptr;
    // Clears the pointer after freeing, so a reload followed by destruction does not free the same
    // tree twice.
    void Free() {
        if (doc) xmlFreeDoc(doc);
        doc = nullptr;
    }
    ~Impl() { Free(); }
};

TXMLDocument::TXMLDocument() : impl_(std::make_unique<Impl>()) {}

// Defined here because unique_ptr needs the complete Impl to destroy it, and the header merely
// declares that type.
TXMLDocument::~TXMLDocument() = default;

bool TXMLDocument::LoadFromMemory(const void* data, size_t size) {
    // The old tree goes first, so each failure below leaves the document empty and earlier handles
    // are already invalid.
    impl_->Free();
    // The libxml2 call takes the length as an int; a larger size would be cut by the cast.
    if (size > static_cast<size_t>(INT_MAX)) return false;
    xmlInitParser();
    xmlParserCtxt* ctxt =
        xmlCreateMemoryParserCtxt(static_cast<const char*>(data), static_cast<int>(size));
    if (!ctxt) {
        if (size == 0) return false; // libxml2 refuses empty input this way
        throw std::bad_alloc();
    }
    ParseGuard guard;
    ctxt->_private = &guard;
    // These replacements must be in place before xmlParseDocument runs, since the parser calls
    // them while it reads.
    ctxt->sax->internalSubset = RefuseDoctype;
    ctxt->sax->externalSubset = nullptr;
    ctxt->sax->getEntity = NoEntities;
    ctxt->sax->getParameterEntity = NoEntities;
    ctxt->sax->resolveEntity = NoExternalInput;
    // Never XML_PARSE_NOENT, XML_PARSE_DTDLOAD or XML_PARSE_HUGE: no entity is
    // substituted, no DTD is fetched, and libxml2's size and depth limits stay.
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOERROR |
                                XML_PARSE_NOWARNING);
    xmlParseDocument(ctxt);
    // Takes the tree off the context, which is freed below; from here this function owns it and
    // must either store or free it.
    xmlDoc* doc = ctxt->myDoc;
    ctxt->myDoc = nullptr;
    // Namespace errors are tracked apart from syntax errors: "<x:a/>" with x undeclared is
    // well-formed XML but fails nsWellFormed.
    const bool ok = doc && ctxt->wellFormed && ctxt->nsWellFormed && !guard.sawDoctype &&
                    !doc->intSubset && !doc->extSubset;
    xmlFreeParserCtxt(ctxt);
    if (!ok) {
        if (doc) xmlFreeDoc(doc);
        return false;
    }
    // Must run before the tree becomes reachable through handles, or FirstChild and NextSibling
    // would return formatting text.
    MarkFormattingWhitespace(doc);
    impl_->doc = doc;
    return true;
}

bool TXMLDocument::IsLoaded() const {
    return impl_->doc != nullptr;
}

TDOMNode TXMLDocument::Document() const {
    // xmlDoc starts with the same fields as xmlNode; libxml2 itself relies on it.
    return impl_->doc ? TDOMNode(reinterpret_cast<xmlNode*>(impl_->doc), false) : TDOMNode();
}

std::string TXMLDocument::Xml() const {
    if (!impl_->doc) return {};
    xmlChar* mem = nullptr;
    int size = 0;
    // Allocates the result through libxml2, hence the xmlFree below; a null mem is how failure
    // shows.
    xmlDocDumpMemoryEnc(impl_->doc, &mem, &size, "UTF-8");
    if (!mem) throw std::bad_alloc();
    std::string out(reinterpret_cast<const char*>(mem), size > 0 ? static_cast<size_t>(size) : 0);
    xmlFree(mem);
    return out;
}

} // namespace lumbrel
