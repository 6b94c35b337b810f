#include "xmptext.h"

#include "byteorder.h"
#include "platform/exceptions.h"
#include "platform/unicode.h"
#include "signatures.h"

#include <algorithm>

namespace lumbrel {

static_assert(kXMPPacketHeader.size() == 178);
static_assert(kXMPPacketTrailer.size() == 45);

namespace {

// The parser already refuses deeper documents; this keeps the recursion
// bounded whatever the DOM allows.
constexpr int kMaxPropertyDepth = 512;

std::string ReadToEnd(TStream& stream) {
    std::string buffer;
    char chunk[65536];
    for (;;) {
        const int64_t got = stream.Read(chunk, sizeof chunk);
        if (got <= 0) break;
        buffer.append(chunk, static_cast<size_t>(got));
    }
    return buffer;
}

// Text that starts with the byte-order mark of UTF-16 or UTF-32.
bool IsWideXMLText(std::string_view s) {
    using namespace std::string_view_literals;
    return s.starts_with("\xFE\xFF"sv) || s.starts_with("\xFF\xFE"sv) ||
           s.starts_with("\0\0\xFE\xFF"sv);
}

std::string AttributeText(std::u16string_view s) {
    std::string out;
    AppendEscapedXML(out, s, true);
    return out;
}

} // namespace

struct TPacketWriter {
    std::string out;

    // The namespace declaration of the rdf:Description being written.
    std::string declaration;

    void Properties(const IXMPPropertyList& list, const std::string& prefix, int depth) {
        const auto indent = [&](int extra = 0) {
            out.append(static_cast<size_t>(depth) + static_cast<size_t>(extra), '\t');
        };
        for (TXMPProperty& property : list) {
            if (!property.sourceText_.empty()) {
                // Unchanged since read: the element as it came, with all
                // the tree does not model, less a declaration its
                // rdf:Description already makes.
                const std::string& text = property.sourceText_;
                const size_t at = text.find(declaration);
                indent();
                if (at != std::string::npos && at < text.find('>')) {
                    out.append(text, 0, at);
                    out.append(text, at + declaration.size());
                } else {
                    out += text;
                }
                out += '\n';
                continue;
            }
            const TXMPProperty* parent = property.Parent();
            const bool isItem = parent && parent->Kind() != pkStructure;
            indent();
            out += '<';
            // The element's name is written once and copied for its end tag.
            const size_t nameAt = out.size();
            if (isItem) {
                out += "rdf:li";
            } else {
                out += prefix;
                out += ':';
                AppendUtf16AsUtf8(out, property.Name());
            }
            const size_t nameLength = out.size() - nameAt;
            if (isItem && parent->Kind() == pkAltLang) {
                out += " xml:lang=\"";
                AppendEscapedXML(out, property.Name(), true);
                out += '"';
            }
            out += '>';
            if (SupportsSubProperties(property.Kind())) {
                // An item that is itself a container: rdf:li holds the
                // container element, as RDF/XML does.
                const std::u16string_view container =
                    kXMPPropertyContainerElements[property.Kind()];
                out += '\n';
                indent(1);
                out += '<';
                AppendUtf16AsUtf8(out, container);
                out += ">\n";
                Properties(property, prefix, depth + 2);
                indent(1);
                out += "</";
                AppendUtf16AsUtf8(out, container);
                out += ">\n";
                indent();
            } else {
                // A simple property's value, as ReadValue gives it.
                AppendEscapedXML(out, property.value_, false);
            }
            out += "</";
            // Room first: the name is copied from the text it is appended to.
            out.reserve(out.size() + nameLength + 2);
            out.append(out, nameAt, nameLength);
            out += ">\n";
        }
    }
};

void AppendEscapedXML(std::string& out, std::u16string_view text, bool attribute) {
    size_t plain = 0; // start of the characters not yet appended
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        std::string_view reference;
        switch (c) {
        case u'"':
            reference = "&quot;";
            break;
        case u'&':
            reference = "&amp;";
            break;
        case u'\'':
            reference = "&apos;";
            break;
        case u'<':
            reference = "&lt;";
            break;
        case u'>':
            reference = "&gt;";
            break;
        case u'\r':
            // A parser reads a literal CR as LF; the reference keeps it.
            reference = "&#13;";
            break;
        case u'\t':
            if (attribute) reference = "&#9;";
            break;
        case u'\n':
            if (attribute) reference = "&#10;";
            break;
        default:
            // XML 1.0 has no form at all for the other C0 controls nor for
            // U+FFFE and U+FFFF: one of them would make the packet
            // unreadable. They become U+FFFD.
            if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) reference = "\xEF\xBF\xBD";
        }
        if (reference.empty()) continue;
        AppendUtf16AsUtf8(out, text.substr(plain, i - plain));
        out += reference;
        plain = i + 1;
    }
    AppendUtf16AsUtf8(out, text.substr(plain));
}

TDOMNode FindRDFElement(const TXMLDocument& document) {
    for (TDOMNode node = document.Document().FirstChild(); node; node = node.NextSibling()) {
        if (node.NodeType() != TDOMNodeType::ntElement) continue;
        const std::u16string local = node.LocalName();
        if (local == u"RDF") return node;
        if (local == u"xmpmeta" || local == u"xapmeta") {
            for (TDOMNode child = node.FirstChild(); child; child = child.NextSibling())
                if (child.NodeType() == TDOMNodeType::ntElement && child.NodeName() == u"rdf:RDF")
                    return child;
            return {};
        }
    }
    return {};
}

std::string WriteXMPPacketText(TXMPPacket& packet) {
    TPacketWriter writer;
    // Enough for the few properties a copy usually gets, in one allocation.
    writer.out.reserve(1024);
    writer.out = kXMPPacketHeader;
    if (!packet.Toolkit().empty()) {
        const size_t at = writer.out.find(" ZirExifVersion=");
        writer.out.insert(at, " x:xmptk=\"" + AttributeText(packet.Toolkit()) + "\"");
    }
    const std::string about = AttributeText(packet.About());
    int generatedPrefixes = 0;
    // In the order the packet had them, not the list's order by URI: two
    // spellings of one namespace keep their properties' order.
    std::vector<TXMPSchema*> ordered;
    ordered.reserve(static_cast<size_t>(packet.SchemaCount()));
    for (auto schemas = packet.GetEnumerator(); schemas.MoveNext();)
        ordered.push_back(&schemas.Current());
    std::stable_sort(ordered.begin(), ordered.end(), [](const TXMPSchema* a, const TXMPSchema* b) {
        return a->Order() < b->Order();
    });
    for (TXMPSchema* each : ordered) {
        TXMPSchema& schema = *each;
        // A namespace met only as a default namespace has no prefix; give it
        // one so the text parses again. Nor may another namespace take rdf:
        // declared on the description, it would make rdf:Description and
        // rdf:about other names and the schema would not read back.
        std::string prefix = Utf16ToUtf8(schema.PreferredPrefix());
        if (prefix.empty() || (prefix == "rdf" && schema.NamespaceURI() != kRDFNamespaceURI))
            prefix = "ns" + std::to_string(++generatedPrefixes);
        // Appended piece by piece: no text is made only to be copied.
        writer.declaration.assign(" xmlns:").append(prefix).append("=\"");
        AppendEscapedXML(writer.declaration, schema.NamespaceURI(), true);
        writer.declaration += '"';
        writer.out.append("\t\t<rdf:Description rdf:about=\"")
            .append(about)
            .append("\"")
            .append(writer.declaration)
            .append(">\n");
        writer.Properties(schema, prefix, 3);
        writer.out += "\t\t</rdf:Description>\n";
    }
    // rdf:about is written on the schemas' descriptions; a packet with none
    // keeps its about in an empty one, or it would read back without it.
    if (ordered.empty() && !about.empty())
        writer.out += "\t\t<rdf:Description rdf:about=\"" + about + "\">\n\t\t</rdf:Description>\n";
    writer.out += kXMPPacketTrailer;
    return std::move(writer.out);
}

// -------------------------------------------------------------- reading

namespace {
// The kind an element of RDF gives the property it holds.
TXMPPropertyKind ContainerKind(std::u16string_view name) {
    if (name == u"rdf:Alt") return pkAltLang;
    if (name == u"rdf:Bag") return pkBag;
    if (name == u"rdf:Seq") return pkSeq;
    if (name == u"rdf:Description") return pkStructure;
    return pkSimple;
}

// A property node's kind and the node that holds its value or items: the
// node itself for a parseType="Resource" structure, else its first element
// (when named) or text child; a node without children whose attributes in
// its own namespace are fields is a structure.
TXMPPropertyKind NodeKind(const TDOMNode& node, bool named, const std::u16string& namespaceURI,
                          TDOMNode& content) {
    if (node.NodeType() == TDOMNodeType::ntElement &&
        node.GetAttributeNS(kRDFNamespaceURI, u"parseType") == u"Resource") {
        content = node;
        return pkStructure;
    }
    if (!node.HasChildNodes()) {
        const TDOMNamedNodeMap attributes = node.Attributes();
        for (int i = 0; i < attributes.Length(); ++i)
            if (attributes.Item(i).NamespaceURI() == namespaceURI) return pkStructure;
        return pkSimple;
    }
    for (TDOMNode child = node.FirstChild(); child; child = child.NextSibling()) {
        const TDOMNodeType type = child.NodeType();
        if (type == TDOMNodeType::ntText || (type == TDOMNodeType::ntElement && named)) {
            content = child;
            return type == TDOMNodeType::ntText ? pkSimple : ContainerKind(child.NodeName());
        }
    }
    return pkSimple;
}
} // namespace

std::unique_ptr<TXMPProperty> TXMPProperty::CreateFromNode(TXMPSchema& schema, TXMPProperty* parent,
                                                           const TDOMNode& node, int depth) {
    auto property = std::make_unique<TXMPProperty>(schema, parent);
    // Top-level properties and fields of a structure are named by their
    // element; items of arrays are not.
    const bool named = !parent || parent->kind_ == pkStructure;
    const std::u16string namespaceURI = node.NamespaceURI();
    const TDOMNamedNodeMap attributes = node.Attributes();

    TDOMNode content;
    const bool isElement = node.NodeType() == TDOMNodeType::ntElement;
    const TXMPPropertyKind kind = NodeKind(node, named, namespaceURI, content);
    property->kind_ = kind;
    if (kind == pkSimple && content)
        property->value_ = content.NodeValue();
    else if (kind == pkSimple && isElement)
        property->value_ = node.GetAttributeNS(kRDFNamespaceURI, u"resource"); // a URI value

    if (named) {
        property->name_ = node.LocalName();
    } else if (parent->kind_ == pkAltLang) {
        const TDOMNode lang = attributes.GetNamedItem(u"xml:lang");
        if (lang) property->name_ = lang.NodeValue();
    }

    if (!SupportsSubProperties(kind) || depth >= kMaxPropertyDepth) return property;
    TXMPProperty* self = property.get();
    if (kind == pkStructure)
        for (int i = 0; i < attributes.Length(); ++i) {
            const TDOMNode field = attributes.Item(i);
            if (field.NamespaceURI() == namespaceURI)
                self->items_.push_back(CreateFromNode(schema, self, field, depth + 1));
        }
    if (content)
        for (TDOMNode child = content.FirstChild(); child; child = child.NextSibling()) {
            if (child.NodeType() != TDOMNodeType::ntElement) continue;
            const bool take = kind == pkStructure ||
                              (child.NodeName() == u"rdf:li" &&
                               (kind != pkAltLang || child.Attributes().GetNamedItem(u"xml:lang")));
            if (take) self->items_.push_back(CreateFromNode(schema, self, child, depth + 1));
        }
    return property;
}

void TXMPSchema::LoadProperty(const TDOMNode& node) {
    if (preferredPrefix_.empty()) preferredPrefix_ = node.Prefix();
    properties_.push_back(TXMPProperty::CreateFromNode(*this, nullptr, node, 0));
    if (node.NodeType() == TDOMNodeType::ntElement)
        properties_.back()->sourceText_ = node.OuterXml();
}

namespace {
// The xmptk attribute of the document's first element (x:xmpmeta).
std::u16string ToolkitOf(const TXMLDocument& document) {
    for (TDOMNode node = document.Document().FirstChild(); node; node = node.NextSibling())
        if (node.NodeType() == TDOMNodeType::ntElement)
            return node.GetAttributeNS(u"adobe:ns:meta/", u"xmptk");
    return {};
}

// A description's rdf:about, also when written without its prefix.
std::u16string AboutOf(const TDOMNode& description) {
    std::u16string about = description.GetAttributeNS(kRDFNamespaceURI, u"about");
    if (about.empty()) about = description.GetAttribute(u"about");
    return about;
}

bool IsRDFDescription(const TDOMNode& node) {
    return node.NodeType() == TDOMNodeType::ntElement && node.NamespaceURI() == kRDFNamespaceURI &&
           SameText(node.NodeName(), u"rdf:Description");
}
} // namespace

bool TXMPPacket::TryLoadFromStream(TStream& stream) {
    hasSegmentHeader_ = TryReadHeader(stream, kXMPSegmentHeader);
    std::string bytes = ReadToEnd(stream);
    std::string buffer = bytes;
    // Some writers pad a UTF-8 packet with zero bytes; in UTF-16 and UTF-32,
    // which start with a byte-order mark, zero bytes are part of the text.
    if (!IsWideXMLText(buffer)) std::replace(buffer.begin(), buffer.end(), '\0', ' ');
    TXMLDocument document;
    if (!document.LoadFromMemory(buffer.data(), buffer.size())) return false;
    const TDOMNode rdf = FindRDFElement(document);
    if (!rdf) return false;

    ClearTree(true);
    // Kept exactly as read: an unchanged packet goes back byte for byte.
    rawPacket_ = std::move(bytes);
    toolkit_ = ToolkitOf(document);
    loading_ = true;
    for (TDOMNode description = rdf.FirstChild(); description;
         description = description.NextSibling()) {
        if (!IsRDFDescription(description)) continue;
        if (about_.empty()) about_ = AboutOf(description);
        const TDOMNamedNodeMap attributes = description.Attributes();
        for (int i = 0; i < attributes.Length(); ++i) {
            const TDOMNode attribute = attributes.Item(i);
            const std::u16string uri = attribute.NamespaceURI();
            if (!uri.empty() && uri != kRDFNamespaceURI && uri != kXMLNamespacesURI)
                FindOrAddSchema(uri).LoadProperty(attribute);
        }
        for (TDOMNode child = description.FirstChild(); child; child = child.NextSibling()) {
            if (child.NodeType() != TDOMNodeType::ntElement) continue;
            const std::u16string uri = child.NamespaceURI();
            if (!uri.empty()) FindOrAddSchema(uri).LoadProperty(child);
        }
    }
    loading_ = false;
    Changed(false);
    return true;
}

void TXMPPacket::LoadFromStream(TStream& stream) {
    if (!TryLoadFromStream(stream)) HandleLoadError(stream);
}

void TXMPPacket::HandleLoadError(TStream& stream) {
    if (OnLoadError)
        OnLoadError(*this, stream);
    else
        throw EInvalidXMPPacket();
}

void TXMPPacket::SaveToStream(TStream& stream) {
    const std::string written = rawPacket_.empty() ? WriteXMPPacketText(*this) : std::string();
    const std::string& text = rawPacket_.empty() ? written : rawPacket_;
    if (auto* memory = dynamic_cast<TMemoryStream*>(&stream))
        memory->Reserve(memory->Position() + static_cast<int64_t>(kXMPSegmentHeader.size()) +
                        static_cast<int64_t>(text.size()));
    if (hasSegmentHeader_) WriteRawString(stream, kXMPSegmentHeader);
    WriteRawString(stream, text);
}

std::string TXMPPacket::GetRawPacket() {
    if (rawPacket_.empty()) rawPacket_ = WriteXMPPacketText(*this);
    return rawPacket_;
}

void TXMPPacket::SetRawPacket(std::string_view bytes) {
    if (bytes.empty()) {
        Clear();
        return;
    }
    TUserMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
    LoadFromStream(stream);
}

void TXMPPacket::Assign(TXMPPacket* source) {
    if (!source) {
        Clear();
        return;
    }
    const std::string raw = source->GetRawPacket();
    const bool header = source->HasSegmentHeader();
    SetRawPacket(raw);
    hasSegmentHeader_ = header;
}

} // namespace lumbrel
