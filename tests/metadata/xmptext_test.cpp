// XMP packet text: what is read from other software's packets, the exact
// bytes written from the tree, and hostile input.
#include "byteorder.h"
#include "platform/exceptions.h"
#include "platform/unicode.h"
#include "signatures.h"
#include "support/test_support.h"
#include "xmptext.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace lumbrel;

namespace {

// Exercises the XMP packet code in both directions: text is loaded through SetRawPacket,
// TryLoadFromStream or LoadFromStream and checked in the property tree, and trees are turned back
// into text and compared byte for byte. The helpers in the unnamed namespace build packets,
// capture the saved bytes and flatten a tree into a string, so that whole results can be compared
// at once. Two kinds of output are kept apart. An unedited packet gives back the text it was read
// from, while an edit, or a call to WriteXMPPacketText, produces text generated from the tree.
constexpr const char* kRDFOpen =
    "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>";

// An xpacket-wrapped packet around the given rdf:RDF content.
std::string Wrapped(const std::string& rdfContent) {
    // Only the x and rdf prefixes are declared here, so the content must declare every other
    // prefix it uses, or the packet is refused as a whole.
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
           "<x:xmpmeta xmlns:x='adobe:ns:meta/'>" +
           std::string(kRDFOpen) + rdfContent + "</rdf:RDF></x:xmpmeta>\n<?xpacket end='w'?>";
}

// The string is built from pointer and size, so zero bytes inside the saved packet do not cut it
// short.
std::string SavedBytes(TXMPPacket& packet) {
    TMemoryStream out;
    packet.SaveToStream(out);
    return std::string(reinterpret_cast<const char*>(out.Memory()),
                       static_cast<size_t>(out.Size()));
}

// A refused packet comes back as false, so tests can probe bad input without a handler.
// SetRawPacket raises for the same input when no OnLoadError is set.
bool TryLoad(TXMPPacket& packet, const std::string& bytes) {
    TUserMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
    return packet.TryLoadFromStream(stream);
}

// Walks the tree in preorder, two spaces per level. A property is itself a property list, so it
// can be passed straight back in for its children.
void DumpProperties(const IXMPPropertyList& list, int depth, std::string& out) {
    for (TXMPProperty& p : list) {
        // The kind is printed as a number, so expected dumps depend on the enum values: in
        // BuildsPropertiesByTheNodeRules a simple property prints 0, a structure 1, a language
        // alternative 2 and a bag 3. Array items have an empty name, which leaves two spaces
        // before the equals sign.
        out += std::string(static_cast<size_t>(depth) * 2, ' ') + std::to_string(p.Kind()) + " " +
               Utf16ToUtf8(p.Name());
        // Containers show their content through the child lines instead, so an empty container is
        // a heading with nothing under it.
        if (p.Kind() == pkSimple) out += " = \"" + Utf16ToUtf8(p.Value()) + "\"";
        out += "\n";
        DumpProperties(p, depth + 1, out);
    }
}

// The whole tree as text, to compare two packets.
std::string Dump(const TXMPPacket& packet) {
    // Order counts in the result: two packets dump alike only if their schemas and properties also
    // come in the same sequence.
    std::string out = "about=" + Utf16ToUtf8(packet.About()) + "\n";
    for (auto e = packet.GetEnumerator(); e.MoveNext();) {
        const TXMPSchema& schema = e.Current();
        out += Utf16ToUtf8(schema.NamespaceURI()) + " " + Utf16ToUtf8(schema.PreferredPrefix()) +
               " kind " + std::to_string(schema.Kind()) + "\n";
        DumpProperties(schema, 1, out);
    }
    return out;
}

// A missing schema and a missing property both give null. The result points into the packet's own
// tree, so BuildGoldenTree can edit through it.
TXMPProperty* Find(TXMPPacket& packet, std::u16string_view uri, std::u16string_view name) {
    TXMPSchema* schema = nullptr;
    TXMPProperty* property = nullptr;
    if (packet.FindSchema(uri, schema)) schema->FindProperty(name, property);
    return property;
}

// The payload of the first APP1 segment that carries XMP, or empty.
std::string XMPPayloadOfJpeg(const std::string& jpeg) {
    // Plain char may be signed, in which case the byte 0xFF would compare as -1 and never match a
    // marker.
    const auto byteAt = [&](size_t i) { return static_cast<uint8_t>(jpeg[i]); };
    if (jpeg.size() < 4 || byteAt(0) != 0xFF || byteAt(1) != jmSOI) return {};
    size_t pos = 2;
    // Four bytes are needed for each step: two for the marker and two for the segment length.
    while (pos + 4 <= jpeg.size()) {
        if (byteAt(pos) != 0xFF) return {};
        const uint8_t marker = byteAt(pos + 1);
        if (marker == 0xFF) {
            ++pos; // fill byte
            continue;
        }
        // After the start of scan comes entropy-coded data, not a chain of segments, so the search
        // ends here.
        if (marker == jmSOS || marker == jmEOI) return {};
        // The length is big-endian and counts its own two bytes but not the marker. Bytes 00 10
        // give 16: the payload is the 14 bytes from pos + 4, and the next marker is at pos + 18.
        const size_t length = (size_t{byteAt(pos + 2)} << 8) | byteAt(pos + 3);
        // A length below 2 would make length - 2 wrap around to a huge count, and the second test
        // keeps the payload inside the file.
        if (length < 2 || pos + 2 + length > jpeg.size()) return {};
        std::string payload = jpeg.substr(pos + 4, length - 2);
        // APP1 also carries Exif data, so the marker alone does not identify XMP. The payload is
        // returned with its header still on, which is the form SetRawPacket takes in the sample
        // test.
        if (marker == jmApp1 && payload.starts_with(kXMPSegmentHeader)) return payload;
        pos += 2 + length;
    }
    return {};
}

// The tree of the golden file: every written form once.
void BuildGoldenTree(TXMPPacket& packet) {
    packet.SetAbout(u"uuid:1");
    packet.WriteProperty(skDublinCore, u"creator", pkSeq, u"Ann, Bob");
    packet.WriteProperty(skDublinCore, u"title", pkAltLang, u"Tom & \"Jerry\" <1>'s");
    TXMPProperty* title = Find(packet, FindKnownSchemaInfo(skDublinCore)->NamespaceURI, u"title");
    // Items of a language alternative use the language as their name, so this adds a Catalan text
    // next to the one written above.
    title->AddSubProperty(u"ca").WriteValue(u"Gat");
    // The text is split at the semicolon into two items. The code below relies on this when it
    // takes index 1, the item holding y.
    packet.WriteProperty(skDublinCore, u"subject", pkBag, u"x;y");
    // Turns an array item into an array of its own. This form can be written but not read:
    // GoldenTextReadsBackIntoTheTree expects the same item to come back as a simple property.
    TXMPProperty& nested =
        Find(packet, FindKnownSchemaInfo(skDublinCore)->NamespaceURI, u"subject")->SubProperties(1);
    nested.SetKind(pkSeq);
    nested.WriteValue(u"y");
    TXMPProperty& flash = packet.FindOrAddSchema(skExif).AddProperty(u"Flash");
    flash.WriteSubProperty(u"Fired", false);
    flash.WriteSubProperty(u"Mode", 2);
    packet.WriteProperty(skTIFF, u"Artist", pkSimple, u"Ñandú €");
    packet.FindOrAddSchema(skXMPBasic); // an empty schema still gets its element
}

} // namespace

TEST(XMPText, WritesTheGoldenBytes) {
    const std::string golden = test::ReadFileBytes(test::DataFile("xmp/written_packet.xmp"));
    TXMPPacket packet;
    BuildGoldenTree(packet);
    EXPECT_EQ(SavedBytes(packet), golden);
    // Without a segment header, the saved stream and the raw packet are the same bytes.
    EXPECT_EQ(packet.GetRawPacket(), golden);

    // The flag only puts the header in front of the saved stream; the packet text behind it must
    // not change.
    packet.SetHasSegmentHeader(true);
    EXPECT_EQ(SavedBytes(packet), std::string(kXMPSegmentHeader) + golden);
}

TEST(XMPText, EmptyPacketIsHeaderAndTrailerOnly) {
    TXMPPacket packet;
    const std::string saved = SavedBytes(packet);
    EXPECT_EQ(saved, std::string(kXMPPacketHeader) + std::string(kXMPPacketTrailer));
    // Pins the lengths as well, since the comparison above would still pass if the header or
    // trailer constant changed.
    EXPECT_EQ(saved.size(), 178u + 45u);
}

TEST(XMPText, GoldenTextReadsBackIntoTheTree) {
    TXMPPacket packet;
    packet.SetRawPacket(test::ReadFileBytes(test::DataFile("xmp/written_packet.xmp")));
    EXPECT_EQ(packet.About(), u"uuid:1");
    EXPECT_EQ(packet.SchemaCount(), 3); // a schema without properties leaves no trace
    TXMPProperty* title = Find(packet, u"http://purl.org/dc/elements/1.1/", u"title");
    ASSERT_NE(title, nullptr);
    // With two languages present, ReadValue returns the text written through WriteProperty, not
    // the ca item.
    EXPECT_EQ(title->ReadValue(), u"Tom & \"Jerry\" <1>'s");
    EXPECT_EQ(Find(packet, u"http://ns.adobe.com/tiff/1.0/", u"Artist")->Value(), u"Ñandú €");
    TXMPProperty* flash = Find(packet, u"http://ns.adobe.com/exif/1.0/", u"Flash");
    ASSERT_EQ(flash->Kind(), pkStructure);
    EXPECT_EQ(flash->SubProperties(1).Name(), u"Mode");
    // The reader has no form for an array item that is a container.
    TXMPProperty* subject = Find(packet, u"http://purl.org/dc/elements/1.1/", u"subject");
    EXPECT_EQ(subject->SubProperties(1).Kind(), pkSimple);
}

TEST(XMPText, RawPacketIsWrittenBackByteForByte) {
    // A full segment cannot grow by even one byte: nothing is added.
    const std::string body = Wrapped("<rdf:Description rdf:about=''/>");
    // The second variant has two spaces after the trailer, to show that trailing padding is kept
    // at its exact length.
    for (const std::string& packetText : {body, body + "  "}) {
        const std::string payload = std::string(kXMPSegmentHeader) + packetText;
        TXMPPacket packet;
        packet.SetRawPacket(payload);
        EXPECT_TRUE(packet.HasSegmentHeader());
        // The segment header is split off into a flag on reading, so it is absent here and returns
        // only in the saved bytes.
        EXPECT_EQ(packet.GetRawPacket(), packetText);
        EXPECT_EQ(SavedBytes(packet), payload);
    }
}

TEST(XMPText, ZeroBytesAreReadAsSpacesAndKept) {
    // XML does not allow the zero character, so the parser can only accept this text if the zeros
    // are replaced for it. The raw packet must still hold them as they came, both in this 40-byte
    // tail and between the xpacket line and the root.
    std::string text = Wrapped("<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/"
                               "elements/1.1/' dc:format='image/jpeg'/>") +
                       std::string(40, '\0');
    // The explicit length is needed because a string built from the bare literal would stop at its
    // first zero and insert nothing.
    text.insert(text.find("<x:xmpmeta"), std::string("\0\0", 2));
    TXMPPacket packet;
    packet.SetRawPacket(std::string(kXMPSegmentHeader) + text);
    EXPECT_EQ(packet.GetRawPacket(), text);
    EXPECT_EQ(Find(packet, u"http://purl.org/dc/elements/1.1/", u"format")->Value(), u"image/jpeg");
}

TEST(XMPText, PacketWithoutWrapperIsKeptAsRead) {
    const std::string text =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'>" + std::string(kRDFOpen) +
        "<rdf:Description rdf:about='a' xmlns:tiff='http://ns.adobe.com/tiff/1.0/'>"
        "<tiff:Make>Canon</tiff:Make></rdf:Description></rdf:RDF></x:xmpmeta>";
    TXMPPacket packet;
    packet.SetRawPacket(text);
    EXPECT_FALSE(packet.HasSegmentHeader());
    // Reading does not add the xpacket lines that text generated from a tree would carry.
    EXPECT_EQ(packet.GetRawPacket(), text);
    EXPECT_EQ(Find(packet, u"http://ns.adobe.com/tiff/1.0/", u"Make")->Value(), u"Canon");
}

TEST(XMPText, AcceptsOnlyTheRDFRoots) {
    const std::string description =
        "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/' "
        "dc:format='image/jpeg'/>";
    // The prefix rule depends on position: RDF under the prefix r is accepted as the root, but the
    // same element inside xmpmeta is refused, although its namespace is right. The not well-formed
    // case cuts the text at 120 bytes; the xpacket line and the xmpmeta tag take 87, so the cut
    // falls inside the namespace attribute of rdf:RDF.
    struct Case {
        const char* what;
        std::string text;
        bool accepted;
    } cases[] = {
        {"xmpmeta", Wrapped(description), true},
        {"bare rdf:RDF", kRDFOpen + description + "</rdf:RDF>", true},
        {"xapmeta",
         "<x:xapmeta xmlns:x='adobe:ns:meta/'>" + std::string(kRDFOpen) + description +
             "</rdf:RDF></x:xapmeta>",
         true},
        {"RDF under another prefix as root",
         "<r:RDF xmlns:r='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/>", true},
        {"other root",
         "<x:other xmlns:x='adobe:ns:meta/'>" + std::string(kRDFOpen) + description +
             "</rdf:RDF></x:other>",
         false},
        {"xmpmeta with RDF under another prefix",
         "<x:xmpmeta xmlns:x='adobe:ns:meta/'><r:RDF "
         "xmlns:r='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/></x:xmpmeta>",
         false},
        {"xmpmeta without RDF", "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>", false},
        {"not well-formed", Wrapped(description).substr(0, 120), false},
        {"undeclared prefix", "<x:xmpmeta><rdf:RDF/></x:xmpmeta>", false},
        {"not XML", "JFIF garbage", false},
        {"nothing", "", false},
    };
    for (const Case& c : cases) {
        TXMPPacket packet;
        // Fills the packet first, so a refused load can be shown to leave both the tree and the
        // raw text as they were.
        packet.WriteProperty(skTIFF, u"Make", pkSimple, u"Before");
        const std::string rawBefore = packet.GetRawPacket();
        EXPECT_EQ(TryLoad(packet, c.text), c.accepted) << c.what;
        if (!c.accepted) {
            EXPECT_EQ(Find(packet, u"http://ns.adobe.com/tiff/1.0/", u"Make")->Value(), u"Before")
                << c.what;
            EXPECT_EQ(packet.GetRawPacket(), rawBefore) << c.what;
        }
    }
}

TEST(XMPText, LoadErrorsGoToTheHandlerOrRaise) {
    const std::string bad = "<nope/>";
    TXMPPacket packet;
    try {
        packet.SetRawPacket(bad);
        ADD_FAILURE() << "no exception";
    } catch (const EInvalidXMPPacket& e) {
        EXPECT_STREQ(e.what(), "XMP packet is not valid");
    }

    // Once a handler is set, LoadFromStream calls it instead of raising. The handler receives the
    // very packet and stream of the call, which is why addresses are compared.
    TStream* reported = nullptr;
    packet.OnLoadError = [&](TXMPPacket& sender, TStream& stream) {
        EXPECT_EQ(&sender, &packet);
        reported = &stream;
    };
    TUserMemoryStream stream(bad.data(), static_cast<int64_t>(bad.size()));
    EXPECT_NO_THROW(packet.LoadFromStream(stream));
    EXPECT_EQ(reported, &stream);
}

TEST(XMPText, MergesDescriptionsPerNamespace) {
    // Three of these descriptions feed the Dublin Core schema, one of them spelled in lower case.
    // The last element is neither spelling of Description, so its property must not appear.
    const std::string text = Wrapped(
        "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
        "<dc:format>image/jpeg</dc:format></rdf:Description>"
        "<rdf:Description rdf:about='uuid:first' xmlns:xap='http://ns.adobe.com/xap/1.0/'>"
        "<xap:Rating>3</xap:Rating></rdf:Description>"
        "<rdf:Description rdf:about='uuid:second' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
        "<dc:source>scan</dc:source></rdf:Description>"
        "<rdf:description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
        "<dc:rights>case of the name is ignored</dc:rights></rdf:description>"
        "<other xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:ignored>x</dc:ignored></other>");
    TXMPPacket packet;
    packet.SetRawPacket(text);
    // The first about that is not empty wins: the leading empty one is passed over and uuid:second
    // comes too late.
    EXPECT_EQ(packet.About(), u"uuid:first");
    ASSERT_EQ(packet.SchemaCount(), 2);
    TXMPSchema* dc = nullptr;
    ASSERT_TRUE(packet.FindSchema(skDublinCore, dc));
    // One property from each of the three descriptions: format, source and rights.
    EXPECT_EQ(dc->PropertyCount(), 3);

    // The edit makes GetRawPacket generate text from the tree; before it, the original text would
    // come back with the descriptions still separate.
    packet.WriteProperty(skXMPBasic, u"Rating", 4);
    const std::string written = packet.GetRawPacket();
    const std::string dcElement = "\t\t<rdf:Description rdf:about=\"uuid:first\" "
                                  "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
                                  "\t\t\t<dc:format>image/jpeg</dc:format>\n"
                                  "\t\t\t<dc:source>scan</dc:source>\n"
                                  "\t\t\t<dc:rights>case of the name is ignored</dc:rights>\n"
                                  "\t\t</rdf:Description>\n";
    EXPECT_NE(written.find(dcElement), std::string::npos) << written;
    // The namespace was read with the prefix xap, but the rewritten property takes the table's
    // prefix xmp.
    EXPECT_NE(written.find("<xmp:Rating>4</xmp:Rating>"), std::string::npos) << written;
}

TEST(XMPText, AboutWithoutNamespaceIsRead) {
    TXMPPacket packet;
    packet.SetRawPacket(Wrapped("<rdf:Description about='plain'/>"));
    EXPECT_EQ(packet.About(), u"plain");
}

// A description that only declares a namespace gives the packet its about
// but no schema: text written from the tree keeps the about in an empty
// description, so it reads back the same. With neither, nothing is added.
TEST(XMPText, AboutOfAPacketWithoutPropertiesSurvivesWritingFromTheTree) {
    TXMPPacket packet;
    packet.SetRawPacket(Wrapped("<rdf:Description rdf:about='uuid:1' "
                                "xmlns:exif='http://ns.adobe.com/exif/1.0/'>\n</rdf:Description>"));
    ASSERT_EQ(packet.SchemaCount(), 0);
    EXPECT_EQ(packet.About(), u"uuid:1");
    // Writes from the tree even though nothing was edited, whereas GetRawPacket would return the
    // text just read.
    const std::string text = WriteXMPPacketText(packet);
    EXPECT_EQ(text, std::string(kXMPPacketHeader) +
                        "\t\t<rdf:Description rdf:about=\"uuid:1\">\n\t\t</rdf:Description>\n" +
                        std::string(kXMPPacketTrailer));
    TXMPPacket again;
    again.SetRawPacket(text);
    EXPECT_EQ(again.About(), u"uuid:1");
    EXPECT_EQ(again.SchemaCount(), 0);
    // Writing, reading and writing again must settle on the same text, otherwise each save of an
    // edited packet could drift.
    EXPECT_EQ(WriteXMPPacketText(again), text);
    TXMPPacket none;
    none.SetRawPacket(Wrapped("<rdf:Description rdf:about=''/>"));
    EXPECT_EQ(WriteXMPPacketText(none),
              std::string(kXMPPacketHeader) + std::string(kXMPPacketTrailer));
}

TEST(XMPText, AttributesAreReadAsPropertiesAndWrittenAsElements) {
    TXMPPacket packet;
    packet.SetRawPacket(Wrapped(
        "<rdf:Description rdf:about='' xmlns:tiff='http://ns.adobe.com/tiff/1.0/' "
        "xmlns:my='http://example.com/my/' tiff:Make='Canon' my:Note='a &amp; b' plain='no' "
        "rdf:ID='no'><my:Other>x</my:Other></rdf:Description>"));
    EXPECT_EQ(Find(packet, u"http://ns.adobe.com/tiff/1.0/", u"Make")->Value(), u"Canon");
    // The tree holds the decoded text; the ampersand is escaped again when the packet is written
    // below.
    EXPECT_EQ(Find(packet, u"http://example.com/my/", u"Note")->Value(), u"a & b");
    EXPECT_EQ(packet.SchemaCount(), 2); // neither no-namespace nor rdf attributes

    packet.WriteProperty(skTIFF, u"Model", pkSimple, u"EOS");
    const std::string written = packet.GetRawPacket();
    EXPECT_NE(
        written.find("\t\t\t<tiff:Make>Canon</tiff:Make>\n\t\t\t<tiff:Model>EOS</tiff:Model>"),
        std::string::npos)
        << written;
    // Note came from an attribute and Other from an element, yet both are written as elements of
    // one schema, the attribute first.
    EXPECT_NE(written.find("\t\t\t<my:Note>a &amp; b</my:Note>\n\t\t\t<my:Other>x</my:Other>"),
              std::string::npos)
        << written;
}

TEST(XMPText, KnownNamespacesUseTheTablePrefix) {
    TXMPPacket packet;
    // The second namespace appears under two prefixes, u1 and u2. Both descriptions must end up in
    // one schema, because schemas are matched by URI and not by prefix.
    packet.SetRawPacket(Wrapped("<rdf:Description xmlns:xap='http://ns.adobe.com/xap/1.0/' "
                                "xmlns:u1='http://example.com/u/'>"
                                "<xap:Label>red</xap:Label><u1:A>1</u1:A></rdf:Description>"
                                "<rdf:Description xmlns:u2='http://example.com/u/'><u2:B>2</u2:B>"
                                "</rdf:Description>"));
    packet.WriteProperty(skXMPBasic, u"Label", pkSimple, u"blue");
    const std::string written = packet.GetRawPacket();
    EXPECT_NE(written.find("xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
                           "\t\t\t<xmp:Label>blue</xmp:Label>\n"),
              std::string::npos)
        << written;
    // The schema takes the first prefix it was read with, u1. Property B was not edited and keeps
    // u2, so it has to declare that prefix on its own element.
    EXPECT_NE(written.find("xmlns:u1=\"http://example.com/u/\">\n"
                           "\t\t\t<u1:A>1</u1:A>\n"
                           "\t\t\t<u2:B xmlns:u2=\"http://example.com/u/\">2</u2:B>\n"),
              std::string::npos)
        << written;
}

TEST(XMPText, EmptyPrefixesAreGeneratedSoTheTextParsesAgain) {
    TXMPPacket packet;
    packet.SetRawPacket(Wrapped("<rdf:Description><Rating xmlns='http://example.com/a/'>5</"
                                "Rating><Mood xmlns='http://example.com/b/'>calm</Mood>"
                                "</rdf:Description>"));
    ASSERT_EQ(packet.SchemaCount(), 2);
    EXPECT_TRUE(packet.Schemas(0).PreferredPrefix().empty());
    // Changing only the about forces text to be generated while both properties stay as they were
    // read.
    packet.SetAbout(u"changed");
    const std::string written = packet.GetRawPacket();
    // Unchanged properties keep their own default namespace.
    EXPECT_NE(written.find("xmlns:ns1=\"http://example.com/a/\">\n"
                           "\t\t\t<Rating xmlns=\"http://example.com/a/\">5</Rating>"),
              std::string::npos)
        << written;
    // Each schema without a prefix gets the next number, so two of them in one packet do not share
    // a name.
    EXPECT_NE(written.find("xmlns:ns2=\"http://example.com/b/\">\n"
                           "\t\t\t<Mood xmlns=\"http://example.com/b/\">calm</Mood>"),
              std::string::npos)
        << written;
    TXMPPacket again;
    again.SetRawPacket(written);
    EXPECT_EQ(Find(again, u"http://example.com/b/", u"Mood")->Value(), u"calm");
}

TEST(XMPText, BuildsPropertiesByTheNodeRules) {
    TXMPPacket packet;
    // In an Alt only rdf:li items with a language count, so the item without one and the foreign
    // element are dropped. In a Bag each rdf:li makes an item: one that holds a nested description
    // becomes an empty text, and one with only spaces keeps them.
    packet.SetRawPacket(Wrapped(
        "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/' "
        "xmlns:exif='http://ns.adobe.com/exif/1.0/' xmlns:st='http://example.com/st/'>"
        "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>T</rdf:li><rdf:li>no lang</rdf:li>"
        "<rdf:li xml:lang='en'>E</rdf:li><other xml:lang='fr'>F</other></rdf:Alt></dc:title>"
        "<dc:subject>\n  <rdf:Bag>\n    <rdf:li>a</rdf:li>\n    "
        "<rdf:li><rdf:Description><dc:x>1</dc:x></rdf:Description></rdf:li>\n"
        "    <rdf:li>  </rdf:li>\n  </rdf:Bag>\n</dc:subject>"
        "<exif:Flash exif:Fired='True' exif:Mode='2' st:other='no'/>"
        "<exif:Lens st:other='no'/>"
        "<exif:Direct><exif:Field>1</exif:Field></exif:Direct>"
        "<exif:Struct><rdf:Description exif:Attr='A'><exif:F>f</exif:F><st:G>g</st:G>"
        "</rdf:Description></exif:Struct>"
        "<exif:Text>before<exif:inner/>after</exif:Text>"
        "</rdf:Description>"));
    std::string dump = Dump(packet);
    // Attributes make Flash a structure only when they share its namespace, so Lens with just a
    // foreign one stays simple and empty. Struct takes child elements of either namespace but not
    // the attribute on its inner description. Direct has fields without that description around
    // them and reads as empty, and Text ends at its first child element. The exif schema is
    // expected first although dc comes first in the packet.
    const std::string expected = "about=\n"
                                 "http://ns.adobe.com/exif/1.0/ exif kind 3\n"
                                 "  1 Flash\n"
                                 "    0 Fired = \"True\"\n"
                                 "    0 Mode = \"2\"\n"
                                 "  0 Lens = \"\"\n"
                                 "  0 Direct = \"\"\n"
                                 "  1 Struct\n"
                                 "    0 F = \"f\"\n"
                                 "    0 G = \"g\"\n"
                                 "  0 Text = \"before\"\n"
                                 "http://purl.org/dc/elements/1.1/ dc kind 2\n"
                                 "  2 title\n"
                                 "    0 x-default = \"T\"\n"
                                 "    0 en = \"E\"\n"
                                 "  3 subject\n"
                                 "    0  = \"a\"\n"
                                 "    0  = \"\"\n"
                                 "    0  = \"  \"\n";
    EXPECT_EQ(dump, expected);
}

TEST(XMPText, AssignCopiesTextAndHeaderFlag) {
    TXMPPacket source;
    source.WriteProperty(skDublinCore, u"creator", pkSeq, u"Ann");
    source.SetHasSegmentHeader(true);
    TXMPPacket target;
    target.Assign(&source);
    EXPECT_EQ(Dump(target), Dump(source));
    EXPECT_TRUE(target.HasSegmentHeader());
    EXPECT_EQ(SavedBytes(target), SavedBytes(source));

    // Assigning null clears the packet instead of being ignored.
    target.Assign(nullptr);
    EXPECT_TRUE(target.IsEmpty());
    target.Assign(&target); // itself: unchanged
    EXPECT_TRUE(target.IsEmpty());

    // An empty string empties the packet without raising, even though TryLoadFromStream reports
    // false for empty input.
    source.SetRawPacket("");
    EXPECT_TRUE(source.IsEmpty());
}

TEST(XMPText, EscapesWhatXMLNeedsAndNothingElse) {
    struct TCase {
        std::u16string text;
        bool attribute;
        std::string expected;
    };
    // A parser turns a raw tab or line feed in an attribute into a space, and a raw carriage
    // return anywhere into a line feed, so these need character references to survive; in element
    // text, tab and line feed can stay. The literal with \x01 is split because a hex escape takes
    // all the hex digits that follow and would swallow the b. The ampersand after the unpaired
    // surrogate must still be escaped, not consumed with it.
    const TCase cases[] = {
        {u"<a href=\"x\">Tom's & co</a>\t\n", false,
         "&lt;a href=&quot;x&quot;&gt;Tom&apos;s &amp; co&lt;/a&gt;\t\n"},
        {u"a\tb\nc\rd", false, "a\tb\nc&#13;d"},
        {u"a\tb\nc\rd", true, "a&#9;b&#10;c&#13;d"},
        {u"Jos\u00e9 \u6771\U0001F600", false, "Jos\u00e9 \u6771\U0001F600"},
        // No form in XML 1.0, and an unpaired surrogate: U+FFFD each.
        {std::u16string(u"a\x01"
                        u"b\uFFFEc") +
             char16_t(0xD800) + u"&",
         false, "a\uFFFDb\uFFFDc\uFFFD&amp;"},
        {u"", true, ""},
    };
    for (const TCase& c : cases) {
        // Starting with a character that would itself need escaping shows that the function only
        // appends and leaves existing output alone.
        std::string out = "<";
        AppendEscapedXML(out, c.text, c.attribute);
        EXPECT_EQ(out, "<" + c.expected) << Utf16ToUtf8(c.text);
    }
}

// --------------------------------------------------------------- hostile

TEST(XMPTextHostile, EntityExpansionIsRefused) {
    std::string text = "<!DOCTYPE lolz [<!ENTITY lol0 'lol'>";
    // Each level refers ten times to the one before it, so lol9 stands for 10^9 copies of a
    // three-letter text, about 3 GB from a very small packet.
    for (int i = 1; i < 10; ++i) {
        text += "<!ENTITY lol" + std::to_string(i) + " '";
        for (int j = 0; j < 10; ++j)
            text += "&lol" + std::to_string(i - 1) + ";";
        text += "'>";
    }
    text += "]>" + Wrapped("<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/'>"
                           "<dc:title>&lol9;</dc:title></rdf:Description>");
    TXMPPacket packet;
    EXPECT_FALSE(TryLoad(packet, text));
    EXPECT_TRUE(packet.IsEmpty());
}

TEST(XMPTextHostile, ExternalEntitiesNeverReadLocalFiles) {
    test::TempDir dir;
    const std::string secretPath = dir / "secret.txt";
    test::WriteFileBytes(secretPath, "TOP-SECRET-7731");
    const std::string body = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>" + std::string(kRDFOpen) +
                             "<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/'>"
                             "<dc:title>&xxe;</dc:title></rdf:Description></rdf:RDF></x:xmpmeta>";
    // Covers a general entity, a parameter entity expanded inside the DTD, and an external DTD,
    // each pointing at the file, plus a reference with no declaration at all.
    const std::string texts[] = {
        "<!DOCTYPE x [<!ENTITY xxe SYSTEM 'file://" + secretPath + "'>]>" + body,
        "<!DOCTYPE x [<!ENTITY % p SYSTEM 'file://" + secretPath + "'>%p;]>" + body,
        "<!DOCTYPE x SYSTEM 'file://" + secretPath + "'>" + body,
        body, // an entity never declared
    };
    for (const std::string& text : texts) {
        TXMPPacket packet;
        // The empty handler keeps LoadFromStream from raising, so the checks below run for every
        // text.
        packet.OnLoadError = [](TXMPPacket&, TStream&) {};
        TUserMemoryStream stream(text.data(), static_cast<int64_t>(text.size()));
        packet.LoadFromStream(stream);
        EXPECT_TRUE(packet.IsEmpty()) << text;
        // Looks at the saved bytes too, in case file content reached the output without showing up
        // as a property.
        EXPECT_EQ(SavedBytes(packet).find("TOP-SECRET"), std::string::npos) << text;
    }
}

TEST(XMPTextHostile, DeepNestingIsRefusedWithoutCrashing) {
    std::string open, close;
    // The result is well-formed XML, so the 10,000 open levels are the only reason to refuse it.
    for (int i = 0; i < 10000; ++i) {
        open += "<dc:a>";
        close += "</dc:a>";
    }
    TXMPPacket packet;
    EXPECT_FALSE(TryLoad(packet, Wrapped("<rdf:Description "
                                         "xmlns:dc='http://purl.org/dc/elements/1.1/'>" +
                                         open + close + "</rdf:Description>")));
    EXPECT_TRUE(packet.IsEmpty());
}

TEST(XMPTextHostile, InvalidUtf8IsRefused) {
    std::string junk(1 << 20, '\xFF');
    // Gives a megabyte of C3 FF FF repeated. The byte FF never occurs in UTF-8, and C3 needs a
    // continuation byte after it, so the text is wrong from its first character.
    for (size_t i = 0; i < junk.size(); i += 3)
        junk[i] = '\xC3';
    TXMPPacket packet;
    EXPECT_FALSE(TryLoad(packet, Wrapped("<rdf:Description "
                                         "xmlns:dc='http://purl.org/dc/elements/1.1/'>"
                                         "<dc:title>" +
                                         junk + "</dc:title></rdf:Description>")));
    // The same bytes as the entire input, with no XML around them.
    EXPECT_FALSE(TryLoad(packet, junk));
    EXPECT_TRUE(packet.IsEmpty());
}

// --------------------------------------------------------------- samples

TEST(XMPTextSamples, SamplePacketsParseAndRoundTrip) {
    int checked = 0;
    for (const char* folder : {"samples/xmp", "samples/invalid"}) {
        for (const auto& entry : std::filesystem::directory_iterator(test::DataFile(folder))) {
            if (entry.path().extension() != ".jpg") continue;
            SCOPED_TRACE(entry.path().string());
            const std::string payload = XMPPayloadOfJpeg(test::ReadFileBytes(entry.path()));
            // Stops the test at a sample without XMP, as the checks after it would have nothing to
            // work on.
            ASSERT_FALSE(payload.empty());

            TXMPPacket packet;
            packet.SetRawPacket(payload);
            EXPECT_TRUE(packet.HasSegmentHeader());
            EXPECT_FALSE(packet.IsEmpty());
            // Untouched: written back as read.
            EXPECT_EQ(SavedBytes(packet), payload);

            // From the tree: the text parses into the same tree.
            const std::string written = WriteXMPPacketText(packet);
            TXMPPacket again;
            again.SetRawPacket(written);
            EXPECT_EQ(Dump(again), Dump(packet));
            // Also compares the text, which catches differences the dump does not show, such as
            // the prefixes of single properties.
            EXPECT_EQ(WriteXMPPacketText(again), written);
            ++checked;
        }
    }
    // Without the count, an empty or misplaced sample folder would let the test pass with nothing
    // checked. Adding or removing a .jpg in either folder means changing this number.
    EXPECT_EQ(checked, 5);
}
