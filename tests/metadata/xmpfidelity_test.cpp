// What a rewritten XMP packet keeps: every node it read (structures in any
// RDF form, rdf:resource values, qualifiers, unknown namespaces) and the
// order of nodes; the bytes of an unchanged or unreadable packet; packets in
// UTF-16; and text that XML cannot hold.
#include "exifdata.h"
#include "platform/exceptions.h"
#include "platform/unicode.h"
#include "support/test_support.h"
#include "support/tiff_builder.h"
#include "xmptext.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace lumbrel {
namespace {

using test::JpegSegment;
using test::MakeJpeg;

// Only the prefixes x and rdf are declared in this frame, so the descriptions passed in must
// declare each other prefix they use. FullSizeJpeg also relies on the closing xpacket marker being
// here, since it puts its padding right before it.
std::string Wrapped(const std::string& descriptions) {
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
           "<x:xmpmeta xmlns:x='adobe:ns:meta/'>"
           "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>" +
           descriptions + "</rdf:RDF></x:xmpmeta>\n<?xpacket end='w'?>";
}

// Every form the tree does not model, and one property it does.
const std::string kStructures = Wrapped(
    "<rdf:Description rdf:about='' xmlns:exif='http://ns.adobe.com/exif/1.0/' "
    "xmlns:xmpMM='http://ns.adobe.com/xap/1.0/mm/' "
    "xmlns:stRef='http://ns.adobe.com/xap/1.0/sType/ResourceRef#' "
    "xmlns:stEvt='http://ns.adobe.com/xap/1.0/sType/ResourceEvent#' "
    "xmlns:dc='http://purl.org/dc/elements/1.1/' xmlns:my='http://example.com/unknown/' "
    "xmlns:tiff='http://ns.adobe.com/tiff/1.0/'>"
    "<exif:Flash rdf:parseType='Resource'><exif:Fired>False</exif:Fired>"
    "<exif:Mode>2</exif:Mode></exif:Flash>"
    "<xmpMM:DerivedFrom rdf:parseType='Resource'><stRef:documentID>xmp.did:1</stRef:documentID>"
    "</xmpMM:DerivedFrom>"
    "<xmpMM:DocumentID rdf:resource='xmp.did:2'/>"
    "<xmpMM:History><rdf:Seq><rdf:li rdf:parseType='Resource'><stEvt:action>saved</stEvt:action>"
    "<stEvt:when>2010-01-01T10:00:00</stEvt:when></rdf:li><rdf:li><rdf:Description "
    "stEvt:action='converted'/></rdf:li></rdf:Seq></xmpMM:History>"
    "<dc:rights><rdf:Alt><rdf:li xml:lang='x-default'>© Ann</rdf:li></rdf:Alt></dc:rights>"
    "<dc:contributor><rdf:Bag><rdf:li><rdf:Description><rdf:value>Ann</rdf:value>"
    "<my:role>photographer</my:role></rdf:Description></rdf:li></rdf:Bag></dc:contributor>"
    "<my:Nested><rdf:Description><my:Inner><rdf:Description my:deep='1'/></my:Inner>"
    "</rdf:Description></my:Nested>"
    "<tiff:Make>Canon</tiff:Make>"
    "</rdf:Description>");

// Gives the bytes the packet saves, with the segment header in front of the XML, so the result
// compares directly with test::XmpPayload of the same text.
std::string Payload(TXMPPacket& packet) {
    TMemoryStream out;
    packet.SaveToStream(out);
    return std::string(reinterpret_cast<const char*>(out.Memory()),
                       static_cast<size_t>(out.Size()));
}

// Top-level property elements of a packet text, each as text of its own,
// keyed by qualified name (repeats numbered).
std::map<std::string, std::string> PropertyElements(const std::string& text) {
    TXMLDocument document;
    // A text that fails to parse is recorded as a failure together with the text itself, and the
    // function still goes on to return what it finds.
    EXPECT_TRUE(document.LoadFromMemory(text.data(), text.size())) << text;
    std::map<std::string, std::string> out;
    const TDOMNode rdf = FindRDFElement(document);
    // The outer loop walks the rdf:Description elements and the inner one their children, so
    // properties from several descriptions land in one flat map. A writer may therefore regroup
    // descriptions without upsetting a comparison.
    for (TDOMNode d = rdf.FirstChild(); d; d = d.NextSibling())
        for (TDOMNode p = d.FirstChild(); p; p = p.NextSibling()) {
            if (p.NodeType() != TDOMNodeType::ntElement) continue;
            std::string key = Utf16ToUtf8(p.NodeName());
            // A second dc:title would get the key "dc:title+" and a third "dc:title++". The
            // numbering follows document order, so two copies with different values that swap
            // places no longer compare equal.
            while (out.count(key))
                key += "+";
            std::string xml = p.OuterXml();
            // Where a namespace is declared is not part of the property (the
            // text stands on its own, so it parses).
            TXMLDocument single;
            // Parsing the fragment and printing it again gives both sides of a comparison the same
            // serialisation, whatever quotes the source text used.
            EXPECT_TRUE(single.LoadFromMemory(xml.data(), xml.size()));
            // Strips default and prefixed declarations alike: an element printed as <tiff:Make
            // xmlns:tiff="...">Canon</tiff:Make> is stored as <tiff:Make>Canon</tiff:Make>. The
            // pattern matches double quotes only, so it has to run on the reprinted text and not
            // on the single-quoted source.
            out[key] =
                std::regex_replace(single.Xml(), std::regex(" xmlns(:\\w+)?=\"[^\"]*\""), "");
        }
    return out;
}

// Changes one simple property to force a rewrite, then compares the other top-level properties of
// the packet before and after. The second half checks that the tree also understood the structures
// it carried along.
TEST(XMPFidelity, ChangedPacketKeepsEveryNodeItDoesNotModel) {
    TXMPPacket packet;
    packet.SetRawPacket(kStructures);
    // The value has to differ from the Canon already there. Writing an equal value is no change,
    // and GetRawPacket would then hand back the text as read without exercising the writer.
    packet.WriteProperty(skTIFF, u"Make", pkSimple, u"Nikon");
    const std::string written = packet.GetRawPacket();
    std::map<std::string, std::string> before = PropertyElements(kStructures);
    std::map<std::string, std::string> after = PropertyElements(written);
    // The eight are Flash, DerivedFrom, DocumentID, History, rights, contributor, Nested and Make.
    // The fixed count keeps the map comparison below from passing on two empty maps.
    ASSERT_EQ(before.size(), 8u);
    // Indexing adds an empty string for a missing key, so this line alone would pass if tiff:Make
    // were lost. The search for the new value on the next line rules that out.
    EXPECT_NE(after["tiff:Make"], before["tiff:Make"]);
    EXPECT_NE(after["tiff:Make"].find(">Nikon<"), std::string::npos);
    // Make is the one property meant to differ. With it gone from both maps, a single equality
    // check finds lost, added and altered properties.
    before.erase("tiff:Make");
    after.erase("tiff:Make");
    EXPECT_EQ(after, before) << written;

    // The tree reads the structure forms it can name.
    TXMPSchema* exif = nullptr;
    ASSERT_TRUE(packet.FindSchema(skExif, exif));
    TXMPProperty* flash = nullptr;
    ASSERT_TRUE(exif->FindProperty(u"Flash", flash));
    ASSERT_EQ(flash->Kind(), pkStructure);
    ASSERT_EQ(flash->SubPropertyCount(), 2);
    // Index 1 is Mode because fields keep the order in which they were read, with Fired first.
    EXPECT_EQ(flash->SubProperties(1).Value(), u"2");
    TXMPSchema* mm = nullptr;
    ASSERT_TRUE(packet.FindSchema(skXMPMediaManagement, mm));
    TXMPProperty* id = nullptr;
    ASSERT_TRUE(mm->FindProperty(u"DocumentID", id));
    // DocumentID has no text content in the source. Its value comes from the rdf:resource
    // attribute.
    EXPECT_EQ(id->Value(), u"xmp.did:2");

    // A changed field is written from the tree, the rest stays as read.
    flash->WriteSubProperty(u"Mode", 3);
    after = PropertyElements(packet.GetRawPacket());
    // This second change is made on a packet that was already rewritten once, so it also shows
    // that the kept nodes survive repeated serialisation.
    EXPECT_NE(after["exif:Flash"].find(">3<"), std::string::npos) << after["exif:Flash"];
    EXPECT_EQ(after["xmpMM:History"], before["xmpMM:History"]);
}

// Covers two kinds of repeat: the same property under URIs that differ only in the final slash,
// and the same property in two descriptions with an identical URI. In both, a reader that takes
// the first or the last copy must get the same answer after a rewrite.
TEST(XMPFidelity, TwoCopiesOfOnePropertyKeepTheirOrder) {
    // Windows tools write MicrosoftPhoto under two spellings of its URI.
    const std::string text =
        Wrapped("<rdf:Description rdf:about='' xmlns:MicrosoftPhoto='http://ns.microsoft.com/photo/"
                "1.0/'><MicrosoftPhoto:RatingPercent>50</MicrosoftPhoto:RatingPercent>"
                "</rdf:Description>"
                "<rdf:Description rdf:about='' xmlns:MicrosoftPhoto='http://ns.microsoft.com/photo/"
                "1.0'><MicrosoftPhoto:RatingPercent>75</MicrosoftPhoto:RatingPercent>"
                "</rdf:Description>"
                "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'>"
                "<xmp:Label>a</xmp:Label></rdf:Description>"
                "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'>"
                "<xmp:Label>b</xmp:Label></rdf:Description>");
    TXMPPacket packet;
    packet.SetRawPacket(text);
    // An unrelated write is enough to make the packet serialise its tree. Without it the text
    // would come back as read and the order would hold trivially.
    packet.WriteProperty(skTIFF, u"Make", pkSimple, u"Nikon");
    const std::string written = packet.GetRawPacket();
    const size_t fifty = written.find(">50<"), seventyFive = written.find(">75<");
    // These must stop the test when a value is missing: npos is the largest size_t, so a lost 75
    // would otherwise satisfy the less-than check below.
    ASSERT_NE(fifty, std::string::npos);
    ASSERT_NE(seventyFive, std::string::npos);
    EXPECT_LT(fifty, seventyFive) << written;
    EXPECT_LT(written.find(">a<"), written.find(">b<"));
    EXPECT_LT(written.find(">b<"), written.find("Nikon")) << written; // new nodes come last
}

// Puts forbidden characters into element text and into the about attribute, writes the packet and
// reads it back through a new one. The written text must parse, and each bad character must come
// back as one replacement character.
TEST(XMPFidelity, TheWriterNeverEmitsCharactersXMLForbids) {
    TXMPPacket packet;
    // The literal is split after \x01 because a hex escape takes as many hex digits as follow, and
    // the next letter, b, is one. \xD800 needs no split, since z is not a hex digit; it stands for
    // a surrogate without its partner.
    const std::u16string name = u"Original:a\x01"
                                u"b\x1F\t\r\n\uFFFE\uFFFF\xD800z.jpg";
    packet.WriteProperty(skExif, u"UserComment", pkAltLang, name);
    // The about text is written as an attribute value, so this takes a different route through the
    // writer than the comment above.
    packet.SetAbout(u"about\x02");
    const std::string written = packet.GetRawPacket();
    TXMLDocument document;
    ASSERT_TRUE(document.LoadFromMemory(written.data(), written.size())) << written;
    TXMPPacket back;
    back.SetRawPacket(written);
    TXMPSchema* exif = nullptr;
    ASSERT_TRUE(back.FindSchema(skExif, exif));
    // U+0001, U+001F, U+FFFE, U+FFFF and the lone surrogate are replaced one for one, while tab,
    // CR and LF survive. An XML parser turns a literal CR LF into LF, so the CR can only come back
    // if it was written as a character reference.
    EXPECT_EQ(exif->Properties(0).ReadValue(),
              u"Original:a\uFFFDb\uFFFD\t\r\n\uFFFD\uFFFD\uFFFDz.jpg");
    EXPECT_EQ(back.About(), u"about\uFFFD");

    // The Exif text keeps the name as it is.
    TExifData data;
    // Exif comments are not XML, so the replacement must stay in the packet writer and not leak
    // into this setter.
    data.SetComments(name);
    EXPECT_EQ(data.Comments(), name);
}

// Encodes a test packet as UTF-16 with a byte order mark in front. Bytes are taken from each code
// unit by shifting, so the result does not depend on the byte order of the machine.
std::string Utf16(const std::string& utf8, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : Utf8ToUtf16(utf8)) {
        const char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
        // For 'A' (0x41) this appends 00 41 in big-endian and 41 00 in little-endian. The braces
        // build a string from a list of two characters, so the zero byte counts as content and
        // does not end the string.
        out += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return out;
}

// Follows a UTF-16 packet through reading, saving and merging without a change, where the bytes
// must stay the same, and then through one change, after which the packet is written as UTF-8.
TEST(XMPFidelity, WidePacketsAreReadAndKeptByteForByte) {
    const std::string utf8 =
        Wrapped("<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
                "<dc:creator><rdf:Seq><rdf:li>Ñandú</rdf:li></rdf:Seq></dc:creator>"
                "</rdf:Description>") +
        "   ";
    // The packet text ends in three spaces after its closing marker, so the byte comparisons below
    // also cover what follows the XML proper.
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "UTF-16BE" : "UTF-16LE");
        const std::string wide = Utf16(utf8, bigEndian);
        const std::string jpeg = MakeJpeg({JpegSegment(0xE1, test::XmpPayload(wide))});
        TExifData data;
        TUserMemoryStream in(jpeg.data(), static_cast<int64_t>(jpeg.size()));
        data.ReadFromJpegStream(in);
        TXMPPacket& packet = data.XMPPacket();
        ASSERT_EQ(data.UnreadableXMPSegment(), nullptr);
        TXMPSchema* dc = nullptr;
        ASSERT_TRUE(packet.FindSchema(skDublinCore, dc));
        EXPECT_EQ(dc->Properties(0).ReadValue(), u"Ñandú");
        // Reading a property must not count as a change. The saved payload is still the wide text,
        // byte order mark and trailing spaces included.
        EXPECT_EQ(Payload(packet), test::XmpPayload(wide));

        TUserMemoryStream source(jpeg.data(), static_cast<int64_t>(jpeg.size()));
        TMemoryStream target;
        data.MergeIntoJpegStream(source, target);
        // With nothing changed, the merge has to reproduce the whole file, not just the XMP
        // segment.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.Memory()),
                              static_cast<size_t>(target.Size())),
                  jpeg);

        // The first real change in this test. From here on the packet can no longer return the
        // bytes it read and has to serialise its tree.
        packet.WriteProperty(skDublinCore, u"creator", pkSeq, u"Joan");
        TXMPPacket again;
        again.SetRawPacket(packet.GetRawPacket()); // now UTF-8, and readable
        // dc is pointed at the schema of the new packet here, so the check below reads the
        // reparsed text and not the tree that was written to.
        ASSERT_TRUE(again.FindSchema(skDublinCore, dc));
        EXPECT_EQ(dc->Properties(0).ReadValue(), u"Joan");
    }
}

// A JPEG whose XMP segment is exactly as large as a segment can be.
std::string FullSizeJpeg(const std::string& descriptions, char pad) {
    std::string packet = Wrapped(descriptions);
    // The payload starts with a header of 29 bytes before the XML, so that much is taken off the
    // limit to get the room for the packet text.
    const size_t room = kMaxJPEGSegmentPayload - 29;
    const size_t end = packet.rfind("<?xpacket end");
    // Padding goes between the end of the XML and the closing marker, where a packet keeps its
    // spare space. The wrapped descriptions must be no longer than the room: the subtraction is
    // unsigned and would wrap around to a huge count.
    packet.insert(end, std::string(room - packet.size(), pad));
    EXPECT_EQ(packet.size(), room);
    EXPECT_TRUE(packet.ends_with("?>"));
    return MakeJpeg({JpegSegment(0xE1, test::XmpPayload(packet))});
}

// Runs a merge from memory to memory. The input string is not altered, so a test can search the
// result for pieces of the original.
std::string MergeOf(TExifData& data, const std::string& jpeg) {
    TUserMemoryStream source(jpeg.data(), static_cast<int64_t>(jpeg.size()));
    TMemoryStream target;
    data.MergeIntoJpegStream(source, target);
    return std::string(reinterpret_cast<const char*>(target.Memory()),
                       static_cast<size_t>(target.Size()));
}

// Three packets at the size limit: one left as it is, one whose change fits once padding is
// dropped, and one whose content alone is too large.
TEST(XMPFidelity, FullSizePacketsFitUnchangedAndGiveUpPaddingWhenChanged) {
    const std::string creator =
        "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
        "<dc:creator><rdf:Seq><rdf:li>Ann</rdf:li></rdf:Seq></dc:creator></rdf:Description>";
    {
        // Parsed but not changed: the segment goes as read.
        const std::string jpeg = FullSizeJpeg(creator, ' ');
        TExifData data;
        TUserMemoryStream in(jpeg.data(), static_cast<int64_t>(jpeg.size()));
        data.ReadFromJpegStream(in);
        // This equals the dc:creator item already in the packet, so the packet stays unchanged
        // although an author was set on the data.
        data.SetAuthor(u"Ann");
        // Offset 2 skips the start-of-image marker, which is two bytes in a JPEG. The piece is
        // searched for and not compared at a fixed place, because the author also goes into an
        // Exif block that can shift the segment.
        const std::string segment = jpeg.substr(2, 2 + kMaxJPEGSegmentPayload);
        EXPECT_NE(MergeOf(data, jpeg).find(segment), std::string::npos);
    }
    {
        // Changed: the padding goes, the new author stays.
        const std::string jpeg = FullSizeJpeg(creator, '\n');
        TExifData data;
        TUserMemoryStream in(jpeg.data(), static_cast<int64_t>(jpeg.size()));
        data.ReadFromJpegStream(in);
        // The new name is seven characters longer than Ann and the segment is already full, so the
        // write can only succeed by giving up padding.
        data.SetAuthor(u"Joan Serra");
        TExifData back;
        const std::string merged = MergeOf(data, jpeg);
        // The check reads the merged bytes through a new object, so it sees what reached the file
        // and not the state of the object that wrote it.
        TUserMemoryStream again(merged.data(), static_cast<int64_t>(merged.size()));
        back.ReadFromJpegStream(again);
        TXMPSchema* dc = nullptr;
        ASSERT_TRUE(back.XMPPacket().FindSchema(skDublinCore, dc));
        EXPECT_EQ(dc->Properties(0).ReadValue(), u"Joan Serra");
    }
    {
        // Too big without any padding: refused with the clear error.
        const std::string text(kMaxJPEGSegmentPayload - 29 - 400, 'x');
        // The run of x leaves 400 bytes for the frame and the description markup, so the picture
        // starts out with a packet that still fits.
        const std::string jpeg = MakeJpeg({JpegSegment(
            0xE1, test::XmpPayload(Wrapped(
                      "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
                      "<dc:description><rdf:Alt><rdf:li xml:lang='x-default'>" +
                      text + "</rdf:li></rdf:Alt></dc:description></rdf:Description>")))});
        TExifData data;
        TUserMemoryStream in(jpeg.data(), static_cast<int64_t>(jpeg.size()));
        data.ReadFromJpegStream(in);
        // The title does not exist yet, so the policy has to be one that may create it. Its 500
        // characters exceed the 400 bytes left over even before markup is counted, and dropping
        // padding cannot make enough room.
        data.XMPPacket().WritePropertyWithPolicy(upAlwaysWrite, skDublinCore, u"title", pkAltLang,
                                                 Utf8ToUtf16(std::string(500, 'y')));
        try {
            // The merge has to throw. Returning normally reaches the explicit failure on the next
            // line.
            MergeOf(data, jpeg);
            ADD_FAILURE() << "no error";
        } catch (const EExifException& e) {
            EXPECT_NE(std::string(e.what()).find("does not fit in one JPEG segment"),
                      std::string::npos)
                << e.what();
        }
    }
}

// A packet that cannot be parsed must not be replaced by a new one, since that would lose whatever
// the old one held. The test tries to write to it in two ways and expects the original segment in
// the output.
TEST(XMPFidelity, UnreadablePacketIsCopiedByteForByte) {
    const std::string packet = test::ReadFileBytes(test::DataFile("xmp/unparsable_packet.xmp"));
    // The segment is kept as a string of its own, marker and length included, so the later search
    // proves that the framing was copied too and not only the packet text.
    const std::string xmp = JpegSegment(0xE1, test::XmpPayload(packet));
    const std::string jpeg = MakeJpeg({xmp});
    TExifData data;
    TUserMemoryStream in(jpeg.data(), static_cast<int64_t>(jpeg.size()));
    data.ReadFromJpegStream(in);
    TXMPPacket& tree = data.XMPPacket();
    // Unreadable is a state apart from absent: the data keeps the segment, while the tree it
    // offers is empty.
    ASSERT_NE(data.UnreadableXMPSegment(), nullptr);
    EXPECT_TRUE(tree.IsEmpty());
    // A write into it changes nothing in the file.
    tree.WritePropertyWithPolicy(upAlwaysWrite, skDublinCore, u"creator", pkSeq, u"Joan");
    data.SetAuthor(u"Joan");
    const std::string merged = MergeOf(data, jpeg);
    EXPECT_NE(merged.find(xmp), std::string::npos);
    // Equal first and last positions mean the name occurs at most once. A second occurrence would
    // show that one of the writes had reached an XMP packet as well.
    EXPECT_EQ(merged.find("Joan"), merged.rfind("Joan")); // only in the Exif block
    // Clearing also forgets the kept segment, so the object does not carry it into later use.
    data.Clear(true);
    EXPECT_EQ(data.UnreadableXMPSegment(), nullptr);
}

// The counterpart of the unreadable case: with no segment at all, writes into the empty tree do
// create a packet in the merged file.
TEST(XMPFidelity, AuthorAndCommentCanBeCreatedInAPictureWithoutPacket) {
    const std::string jpeg = MakeJpeg({});
    TExifData data;
    TUserMemoryStream in(jpeg.data(), static_cast<int64_t>(jpeg.size()));
    data.ReadFromJpegStream(in);
    TXMPPacket& packet = data.XMPPacket();
    // Both writes name the always-write policy, because an update-only write does nothing when
    // schema and property do not exist.
    packet.WritePropertyWithPolicy(upAlwaysWrite, skDublinCore, u"creator", pkSeq, u"Joan Serra");
    packet.WritePropertyWithPolicy(upAlwaysWrite, skExif, u"UserComment", pkAltLang,
                                   u"Original:IMG_1.JPG");
    const std::string merged = MergeOf(data, jpeg);
    TExifData back;
    TUserMemoryStream again(merged.data(), static_cast<int64_t>(merged.size()));
    back.ReadFromJpegStream(again);
    TXMPSchema* dc = nullptr;
    TXMPSchema* exif = nullptr;
    ASSERT_TRUE(back.XMPPacket().FindSchema(skDublinCore, dc));
    ASSERT_TRUE(back.XMPPacket().FindSchema(skExif, exif));
    // The list form has to survive the trip through the file too. A creator written as plain text
    // would give the same value but another kind.
    EXPECT_EQ(dc->Properties(0).Kind(), pkSeq);
    EXPECT_EQ(dc->Properties(0).ReadValue(), u"Joan Serra");
    EXPECT_EQ(exif->Properties(0).ReadValue(), u"Original:IMG_1.JPG");
}

// exiftool's reading of every XMP tag of a file (repeats numbered), or
// nothing when exiftool is missing. Paths come from the test's own folders.
std::map<std::string, std::string> ExiftoolXmp(const std::string& path) {
    std::map<std::string, std::string> out;
    // The options ask for JSON, keep duplicate tags and put the group and copy number in front of
    // each name. The path stands in single quotes, so it must not contain one itself.
    const std::string command = "exiftool -j -a -G1:4 -XMP:all -charset UTF8 '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    std::string text;
    char buffer[65536];
    // Reads until fread returns zero, so output larger than the buffer is collected in pieces.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    ::pclose(pipe);
    // With exceptions turned off, bad or empty output gives a discarded value, which is not an
    // array. The function then returns an empty map, the same result as for a file without XMP.
    const nlohmann::json all = nlohmann::json::parse(text, nullptr, false);
    if (!all.is_array() || all.empty()) return out;
    // Copy numbers count the tags of the whole file, Exif included, and the
    // copy has its Exif segment first: compare names and values only.
    for (const auto& [key, value] : all[0].items()) {
        // This entry holds the path, which differs between the source and its copy.
        if (key == "SourceFile") continue;
        std::string name = key;
        const size_t copy = name.find(":Copy");
        // For "XMP-dc:Copy1:Creator" the match is at 6 and the next colon at 12, so six characters
        // go and "XMP-dc:Creator" remains.
        if (copy != std::string::npos) name.erase(copy, name.find(':', copy + 1) - copy);
        while (out.count(name))
            name += "+";
        // Strings are stored without quotes and other values as JSON text, so the number 50 and
        // the string "50" compare equal.
        out[name] = value.is_string() ? value.get<std::string>() : value.dump();
    }
    return out;
}

// The XMP the batch writes: the author, the comment and the pixel size.
bool WrittenByTheBatch(const std::string& key) {
    // The leading colon makes the whole tag name match, in any group. A repeat numbered with "+"
    // no longer ends in the name, so it stays in the comparison.
    for (const char* name :
         {":Creator", ":UserComment", ":Artist", ":ExifImageWidth", ":ExifImageHeight"})
        if (key.ends_with(name)) return true;
    return false;
}

// Uses an independent reader as the judge: each sample with XMP is copied, given a new author and
// comment, and read again. Tags outside the batch's own list must come out with equal names and
// values.
TEST(XMPFidelityOracle, EveryXmpPropertyReadsTheSameInTheCopy) {
    if (std::system("exiftool -ver >/dev/null 2>&1") != 0) GTEST_SKIP() << "no exiftool";
    namespace fs = std::filesystem;
    test::TempDir dir;
    std::vector<std::string> sources;
    // directory_iterator does not descend into subfolders, which is why the inner folder is listed
    // separately.
    for (const char* folder : {"samples", "samples/xmp"})
        for (const auto& entry : fs::directory_iterator(test::DataFile(folder)))
            if (entry.path().extension() == ".jpg") sources.push_back(entry.path().string());
    // The hand-made packet joins the samples so that the structure forms above are also judged by
    // a reader other than the project's own.
    const std::string crafted = dir / "crafted.jpg";
    test::WriteFileBytes(crafted, MakeJpeg({JpegSegment(0xE1, test::XmpPayload(kStructures))}));
    sources.push_back(crafted);
    const std::u16string author = u"Joan Serra";
    const std::u16string comment = u"Còpia Original:IMG\x01_1.JPG";
    int withXmp = 0;
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        const std::map<std::string, std::string> before = ExiftoolXmp(source);
        // No XMP tags means nothing to compare. Such a source is skipped and left out of the count
        // checked at the end.
        if (before.empty()) continue;
        ++withXmp;
        // The prefix keeps the copy of crafted.jpg from colliding with its source, which lies in
        // the same folder. Sample names must differ between the two folders, because copy_file
        // throws when its target exists.
        const std::string copy = dir / ("copy-" + fs::path(source).filename().string());
        fs::copy_file(source, copy);
        TExifData data;
        data.ReadFromJpegFile(copy);
        data.SetComments(comment);
        data.SetAuthor(author);
        // The packet is written directly as well, since the sample may have no creator or comment
        // yet and this policy creates what is missing.
        data.XMPPacket().WritePropertyWithPolicy(upAlwaysWrite, skDublinCore, u"creator", pkSeq,
                                                 author);
        data.XMPPacket().WritePropertyWithPolicy(upAlwaysWrite, skExif, u"UserComment", pkAltLang,
                                                 comment);
        data.MergeIntoJpegFile(copy);

        std::map<std::string, std::string> after = ExiftoolXmp(copy);
        EXPECT_EQ(after["XMP-dc:Creator"], "Joan Serra");
        // Index 18 is the U+0001: "Còpia " takes 6 characters, "Original:" 9 and "IMG" 3. The
        // three bytes put in its place are the UTF-8 form of U+FFFD.
        EXPECT_EQ(after["XMP-exif:UserComment"], Utf16ToUtf8(comment.substr(0, 18)) +
                                                     "\xEF\xBF\xBD" +
                                                     Utf16ToUtf8(comment.substr(19)));
        std::map<std::string, std::string> kept = before;
        // The filter has to run on both sides, because a sample may already carry a creator or
        // comment with another value.
        std::erase_if(kept, [](const auto& item) { return WrittenByTheBatch(item.first); });
        std::erase_if(after, [](const auto& item) { return WrittenByTheBatch(item.first); });
        EXPECT_EQ(after, kept);

        // The packet of the copy is well-formed for libxml2.
        TExifData back;
        back.ReadFromJpegFile(copy);
        // Here the segment is taken as it lies in the file, so the parse below tests the written
        // bytes and not a text made again from the tree.
        ASSERT_NE(back.PendingXMPSegment(), nullptr);
        TMemoryStream& payload = back.PendingXMPSegment()->Data();
        // Skips the 29-byte header in front of the XML. The payload must be at least that long, or
        // the unsigned length would wrap around.
        const std::string text(reinterpret_cast<const char*>(payload.Memory()) + 29,
                               static_cast<size_t>(payload.Size()) - 29);
        TXMLDocument document;
        EXPECT_TRUE(document.LoadFromMemory(text.data(), text.size()));
    }
    // Without a minimum, the test would pass with nothing checked if the samples were missing or
    // exiftool printed no tags.
    EXPECT_GE(withXmp, 6);
}

} // namespace
} // namespace lumbrel
