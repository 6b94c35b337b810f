// XMP packet text: the rules by which RDF/XML from other software is mapped
// onto the packet tree, and the exact bytes the tree is written as (UTF-8,
// LF line ends, TAB indentation). TXMPPacket's LoadFromStream, SaveToStream,
// GetRawPacket, SetRawPacket and Assign, and TXMPSchema's LoadProperty, are
// implemented with these.
#pragma once

#include "platform/xmldom.h"
#include "xmppacket.h"

#include <string>
#include <string_view>

namespace lumbrel {

inline constexpr std::u16string_view kRDFNamespaceURI =
    u"http://www.w3.org/1999/02/22-rdf-syntax-ns#";
// The namespace of xmlns declarations.
inline constexpr std::u16string_view kXMLNamespacesURI = u"http://www.w3.org/2000/xmlns/";

// The first three lines of every packet written from the tree (178 bytes).
inline constexpr std::string_view kXMPPacketHeader =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" ZirExifVersion=\"1.1.1\">\n"
    "\t<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
// The end of every packet written from the tree (45 bytes, no final LF).
inline constexpr std::string_view kXMPPacketTrailer =
    "\t</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?> ";

// Appends text to out as UTF-8, with " & ' < > as entity references and CR
// as a character reference; in an attribute TAB and LF too, since a parser
// reads them there as spaces. Characters XML 1.0 cannot hold at all (the
// other C0 controls, U+FFFE, U+FFFF) and unpaired surrogates become U+FFFD.
void AppendEscapedXML(std::string& out, std::u16string_view text, bool attribute);

// The rdf:RDF element of an XMP document: a root element whose local name is
// "RDF", or the first child named exactly "rdf:RDF" of a root xmpmeta or
// xapmeta element. The null node when there is none.
TDOMNode FindRDFElement(const TXMLDocument& document);

// The packet text written from the tree, without segment header.
std::string WriteXMPPacketText(TXMPPacket& packet);

} // namespace lumbrel
