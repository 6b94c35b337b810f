// Damaged and hostile files kept under tests/data/regressions: each ends in
// the system's error or a clean partial result, and what went wrong once
// stays fixed.
#include "byteorder.h"
#include "jpegsegments.h"
#include "metadata/exif_test_owner.h"
#include "platform/exceptions.h"
#include "support/test_support.h"
#include "xmppacket.h"
#include "xmptext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace lumbrel;

namespace {

std::string Regression(const std::string& name) {
    return test::ReadFileBytes(test::DataFile("regressions/" + name));
}

// Number of segments a walk finds; -1 when it ends with a read error.
int CountSegments(const std::string& bytes, const TJPEGMarkers& markers) {
    TUserMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
    int n = 0;
    try {
        for (auto& segment : ParseJPEGHeader(stream, markers)) {
            EXPECT_LE(segment->MarkerOffset() + segment->SegmentSize(),
                      static_cast<int64_t>(bytes.size()));
            ++n;
        }
    } catch (const EReadError&) {
        return -1;
    }
    return n;
}

TXMPPacket& Load(TXMPPacket& packet, const std::string& bytes) {
    TUserMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
    packet.LoadFromStream(stream);
    return packet;
}

TXMPProperty& Item(TXMPPacket& packet, std::u16string_view name, int index = 0) {
    TXMPSchema* dc = nullptr;
    TXMPProperty* property = nullptr;
    if (!packet.FindSchema(skDublinCore, dc) || !dc->FindProperty(name, property))
        throw std::runtime_error("no such property");
    return property->SubProperties(index);
}

} // namespace

TEST(HostileJpegFiles, WalksEndWithReadErrorOrCleanly) {
    const struct {
        const char* file;
        int app1Segments; // -1: the walk raises EReadError
        int app0Or1Segments;
        // None has a frame header, and a walk that only passes over the
        // damaged APP1 never raises: it reads no more than its length.
        int sofSegments;
        int eoiSegments;
        int64_t jpegDataSize;
    } cases[] = {
        {"jpeg-app1-length-0.jpg", 0, 0, 0, 0, 8},
        {"jpeg-app1-length-1.jpg", 0, 0, 0, 0, 8},
        {"jpeg-app1-length-2.jpg", 1, 1, 0, 1, 8},
        {"jpeg-app1-past-end.jpg", -1, -1, 0, 0, 16},
        {"jpeg-endless-ff-fill.jpg", 0, 0, 0, 0, 4098},
        {"jpeg-two-soi.jpg", 0, 1, 0, 1, 12},
        {"jpeg-no-eoi.jpg", 0, 1, 0, 0, 15},
        {"jpeg-data-after-eoi.jpg", 0, 0, 0, 1, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string bytes = Regression(c.file);
        EXPECT_EQ(CountSegments(bytes, TJPEGMarkers{0xE1}), c.app1Segments);
        EXPECT_EQ(CountSegments(bytes, TJPEGMarkers{0xE0, 0xE1}), c.app0Or1Segments);
        EXPECT_EQ(CountSegments(bytes, kSOFMarkers), c.sofSegments);
        EXPECT_EQ(CountSegments(bytes, TJPEGMarkers{0xD9}), c.eoiSegments);
        TUserMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
        EXPECT_EQ(GetJPEGDataSize(stream), c.jpegDataSize);
        EXPECT_EQ(stream.Position(), 0);
    }
}

TEST(HostileXmpFiles, EntitiesAndBadEncodingAreRefused) {
    for (const char* file :
         {"xmp-billion-laughs.xmp", "xmp-external-entity.xmp", "xmp-invalid-utf8.xmp"}) {
        SCOPED_TRACE(file);
        TXMPPacket packet;
        EXPECT_THROW(Load(packet, Regression(file)), EInvalidXMPPacket);
        EXPECT_TRUE(packet.IsEmpty());
    }
}

TEST(HostileXmpFiles, LangAltWithoutXDefaultKeepsItsLanguageItems) {
    TXMPPacket packet;
    Load(packet, Regression("xmp-lang-alt-without-x-default.xmp"));
    TXMPProperty& title = *Item(packet, u"title").Parent();
    ASSERT_EQ(title.SubPropertyCount(), 1); // the item without a language is dropped
    EXPECT_EQ(title.SubProperties(0).Name(), u"ca");
    EXPECT_EQ(title.SubProperties(0).Value(), u"T\u00edtol");
}

// Text written from a tree whose attribute values hold quotes, ampersands and
// line ends, and whose values hold CR, loads again to the same tree.
TEST(HostileXmpFiles, QuotesAndLineEndsSurviveWritingFromTheTree) {
    for (const char* file :
         {"xmp-quotes-and-line-ends.xmp", "xmp-zero-bytes.xmp", "xmp-ampersand-in-namespace.xmp",
          "xmp-damaged-trailer-about-only.xmp", "xmp-rdf-prefix-other-namespace.xmp"}) {
        SCOPED_TRACE(file);
        TXMPPacket first;
        Load(first, Regression(file));
        const std::string text = WriteXMPPacketText(first);
        TXMPPacket second;
        Load(second, text);
        EXPECT_EQ(second.About(), first.About());
        ASSERT_EQ(second.SchemaCount(), first.SchemaCount());
        EXPECT_EQ(WriteXMPPacketText(second), text);
    }
    TXMPPacket packet;
    Load(packet, Regression("xmp-quotes-and-line-ends.xmp"));
    EXPECT_EQ(packet.About(), u"a\"b&c\nd");
    TXMPPacket again;
    Load(again, WriteXMPPacketText(packet));
    EXPECT_EQ(again.About(), u"a\"b&c\nd");
    EXPECT_EQ(Item(again, u"title").Name(), u"x\"y");
    EXPECT_EQ(Item(again, u"subject").Value(), u"line\rend");
}

// libxml2 keeps an "&" of an xmlns value as "&#38;"; the namespace reads as
// written in the file, and text written from the tree keeps it.
TEST(HostileXmpFiles, AmpersandInNamespaceReadsAsWritten) {
    const std::u16string uri = u"http://example.com/?x=1&y=2/";
    TXMPPacket packet;
    Load(packet, Regression("xmp-ampersand-in-namespace.xmp"));
    TXMPSchema* schema = nullptr;
    ASSERT_TRUE(packet.FindSchema(uri, schema));
    TXMPPacket again;
    Load(again, WriteXMPPacketText(packet));
    ASSERT_TRUE(again.FindSchema(uri, schema));
    EXPECT_EQ(schema->Properties(0).Value(), u"v");
}

// A damaged file can hold a tag twice; clearing the value clears both, so
// the old value does not show through.
TEST(HostileTags, ClearingATextRemovesEveryDuplicate) {
    test::TTestOwner owner;
    TExifSection& s = owner[scMain];
    constexpr uint16_t kArtist = 315;
    for (const char* text : {"Ann", "Bob"})
        std::memcpy(s.LoadTag(kArtist, dtAscii, 4, 0)->MutableData(), text, 4);
    s.AddTag(316, dtAscii, 2);
    s.SortTags();
    EXPECT_EQ(s.GetStringValue(kArtist), "Ann");
    s.SetStringValue(kArtist, "");
    EXPECT_EQ(s.Find(kArtist), nullptr);
    EXPECT_EQ(s.Count(), 1);
    EXPECT_FALSE(s.Remove(kArtist));
}
