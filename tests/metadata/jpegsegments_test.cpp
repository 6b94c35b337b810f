#include "jpegsegments.h"
#include "metadata/picture.h"
#include "platform/exceptions.h"
#include "platform/jpegimage.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

using namespace lumbrel;

namespace {

// Writing leaves the position at the end, so the constructor rewinds; without that a walk would
// start behind the data and see no SOI.
struct Bytes : TMemoryStream {
    explicit Bytes(const std::string& s) {
        WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
        SetPosition(0);
    }
};

// Takes ints so that values above 0x7F need no casts in the lists. Bytes are pushed one at a time,
// which keeps embedded zeros that a C string literal would end at.
std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s.push_back(static_cast<char>(b));
    return s;
}

// Reads the whole buffer through Memory and Size, so the result does not depend on the position
// and leaves it unchanged.
std::string Contents(TCustomMemoryStream& m) {
    return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

TJPEGMarkers AllMarkers() {
    TJPEGMarkers all;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int i = 0; i < 256; ++i)
        all.Include(static_cast<uint8_t>(i));
    return all;
}

// Starts at the stream's current position and does not restore it; a caller that walks the same
// stream again has to rewind first.
std::vector<uint8_t> WalkMarkers(TStream& s, const TJPEGMarkers& wanted) {
    std::vector<uint8_t> out;
    for (auto& seg : ParseJPEGHeader(s, wanted))
        out.push_back(seg->Marker());
    return out;
}

// A minimal complete JPEG: SOI, APP0, SOF0, SOS, scan bytes, EOI.
std::string TinyJpeg() {
    // 29 bytes in all. A length field counts its own two bytes plus the payload, so APP0 with "JF"
    // says 4. The FF 00 inside the scan is a stuffed data byte, not a marker, and a search for EOI
    // has to pass over it.
    return B({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J',  'F',  0xFF, 0xC0,
              0x00, 0x07, 8,    0x01, 0x02, 0x03, 0x04, 0xFF, 0xDA, 0x00,
              0x03, 0x01, 0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0xD9});
}

} // namespace

TEST(JpegWalk, FindsOneApp1WithOffsets) {
    Bytes m(B({0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 0xFF, 0xD9}));
    auto parser = ParseJPEGHeader(m, {jmApp1});
    ASSERT_TRUE(parser->MoveNext());
    auto seg = parser->Current();
    EXPECT_EQ(seg->Marker(), 0xE1);
    EXPECT_EQ(seg->Data().Size(), 6);
    EXPECT_EQ(seg->Data().Position(), 0);
    // The marker follows the two SOI bytes, so it sits at 2. Two marker bytes and two length bytes
    // put the payload at 6. The length field holds 8, and with the marker's own two bytes the
    // segment takes 10.
    EXPECT_EQ(seg->MarkerOffset(), 2);
    EXPECT_EQ(seg->DataOffset(), 6);
    EXPECT_EQ(seg->SegmentSize(), 10);
    // Running off the end is a stable state: Current turns null and a further MoveNext still
    // answers false instead of reading on.
    EXPECT_FALSE(parser->MoveNext());
    EXPECT_EQ(parser->Current(), nullptr);
    EXPECT_FALSE(parser->MoveNext());
    // The segment outlives its parser.
    parser.reset();
    EXPECT_EQ(Contents(seg->Data()), B({1, 2, 3, 4, 5, 6}));
}

TEST(JpegWalk, SkipsFillBytes) {
    Bytes m(B({0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xE1, 0x00, 0x03, 9, 0xFF, 0xD9}));
    auto parser = ParseJPEGHeader(m, {jmApp1});
    ASSERT_TRUE(parser->MoveNext());
    // Offsets 2 and 3 are fill. The marker's offset is that of the last FF, directly before the E1
    // code, hence 4.
    EXPECT_EQ(parser->Current()->MarkerOffset(), 4);
    EXPECT_EQ(Contents(parser->Current()->Data()), B({9}));
}

TEST(JpegWalk, EoiFoundBehindTheScanAndApp1AfterScanNeverSeen) {
    std::string jpeg = TinyJpeg();
    // An APP1 hidden in the scan data must not be found.
    jpeg.insert(jpeg.size() - 2, B({0xFF, 0xE1, 0x00, 0x03, 7}));
    Bytes m(jpeg);
    // With EOI not requested the walk has nothing to report, and the APP1 lookalike among the scan
    // bytes must not turn up either.
    EXPECT_EQ(WalkMarkers(m, {jmApp1}), std::vector<uint8_t>{});
    m.SetPosition(0);
    auto parser = ParseJPEGHeader(m, {jmEOI});
    ASSERT_TRUE(parser->MoveNext());
    EXPECT_EQ(parser->Current()->Marker(), jmEOI);
    EXPECT_EQ(parser->Current()->MarkerOffset(), static_cast<int64_t>(jpeg.size()) - 2);
    // EOI has neither length field nor payload, so its segment is just the two marker bytes.
    EXPECT_EQ(parser->Current()->SegmentSize(), 2);
    EXPECT_FALSE(parser->MoveNext());
}

TEST(JpegWalk, EoiSearchSurvivesStuffedByteRightAfterScanHeader) {
    // The first entropy-coded bytes are FF 00: still inside the scan.
    Bytes m(B({0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0x00, 0x11, 0xFF, 0xD9, 0xAA, 0xBB}));
    // SOI takes 2 bytes, the SOS header 4, the scan bytes FF 00 11 take 3 and EOI 2, which gives
    // 11. The trailing AA BB is not counted.
    EXPECT_EQ(GetJPEGDataSize(m), 11);
}

TEST(JpegWalk, GetJPEGDataSizeExcludesTrailingDataAndKeepsPosition) {
    std::string data = "xyz" + TinyJpeg() + std::string(100, '\x5A');
    Bytes m(data);
    // The size is counted from the current position, here behind "xyz", and not from the start of
    // the stream.
    m.SetPosition(3);
    EXPECT_EQ(GetJPEGDataSize(m), static_cast<int64_t>(TinyJpeg().size()));
    EXPECT_EQ(m.Position(), 3);
    // Without an EOI: everything up to the end.
    Bytes noEoi(B({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0x00, 0x00}));
    EXPECT_EQ(GetJPEGDataSize(noEoi), 8);
}

TEST(JpegWalk, NonJpegInputIsRefused) {
    Bytes m("GIF89a");
    m.SetPosition(1);
    // The refusal comes from the ParseJPEGHeader call itself, before any MoveNext.
    EXPECT_THROW(ParseJPEGHeader(m, {jmApp1}), EInvalidJPEGHeader);
    m.SetPosition(1);
    try {
        GetJPEGDataSize(m);
        FAIL();
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "JPEG header is not valid");
    }
    // The position is put back even when GetJPEGDataSize throws, so a caller can try another
    // format from the same place.
    EXPECT_EQ(m.Position(), 1);
    EXPECT_FALSE(HasJPEGHeader(m));
    EXPECT_EQ(m.Position(), 1);
    Bytes jpeg(TinyJpeg());
    EXPECT_TRUE(HasJPEGHeader(jpeg));
    EXPECT_EQ(jpeg.Position(), 0);
    // One byte is too short for a signature; the answer is false, not a read error.
    Bytes one(B({0xFF}));
    EXPECT_FALSE(HasJPEGHeader(one));
}

TEST(JpegWalk, OwnedStreamIsReleasedWithTheWalk) {
    auto owned = std::make_unique<Bytes>(TinyJpeg());
    // The stream moves into the walk, so the test keeps no pointer to it and the stream must stay
    // alive for as long as the loop below reads from it.
    auto parser = ParseJPEGHeader(std::move(owned), {jmApp0, jmEOI});
    std::vector<uint8_t> seen;
    for (auto& seg : parser)
        seen.push_back(seg->Marker());
    EXPECT_EQ(seen, (std::vector<uint8_t>{jmApp0, jmEOI}));
}

// Damaged and hostile streams end with an error of the walk or cleanly,
// never with a hang or an allocation of what a length field claims.
TEST(JpegWalk, HostileStreamsEndCleanlyOrWithReadError) {
    struct Case {
        const char* name;
        std::string data;
        bool raises;
    };
    // A length below 2 cannot even cover its own field, so the walk ends there and the APP1 behind
    // it is not reported. A length past the end raises only if the payload is wanted and must be
    // read; a skipped segment just ends the walk.
    const std::vector<Case> cases = {
        {"length 0", B({0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x00, 0xFF, 0xE1, 0x00, 0x02}), false},
        {"length 1", B({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0xFF, 0xE1, 0x00, 0x02}), false},
        {"wanted length past end", B({0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 1, 2, 3}), true},
        {"skipped length past end", B({0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF, 1, 2}), false},
        {"length cut off", B({0xFF, 0xD8, 0xFF, 0xE1, 0x00}), true},
        {"endless fill", B({0xFF, 0xD8}) + std::string(1 << 20, '\xFF'), false},
        {"only SOI", B({0xFF, 0xD8}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes m(c.data);
        auto parser = ParseJPEGHeader(m, {jmApp1, jmEOI});
        bool raised = false;
        int found = 0;
        // Only EReadError is accepted here. Any other exception escapes the loop and fails the
        // test.
        try {
            while (parser->MoveNext())
                ++found;
        } catch (const EReadError&) {
            raised = true;
        }
        EXPECT_EQ(raised, c.raises);
        EXPECT_EQ(found, 0);
    }
}

TEST(JpegWalk, RandomBytesAfterSoiNeverHangOrCrash) {
    // The fixed seed makes each run produce the same streams, so a failing round can be repeated.
    std::mt19937 rng(12345);
    const TJPEGMarkers all = AllMarkers();
    for (int round = 0; round < 300; ++round) {
        std::string data = B({0xFF, 0xD8});
        const int n = static_cast<int>(rng() % 400);
        for (int i = 0; i < n; ++i) {
            // Plenty of FF so that markers and fill bytes actually occur.
            const unsigned r = rng() % 4;
            data.push_back(r == 0 ? '\xFF' : static_cast<char>(rng() & 0xFF));
        }
        Bytes m(data);
        // Odd rounds want every marker and even rounds only two, so both the reading and the
        // skipping of payloads meet random lengths.
        auto parser = ParseJPEGHeader(m, round % 2 ? all : TJPEGMarkers{jmApp1, jmEOI});
        int64_t lastOffset = -1;
        int steps = 0;
        try {
            while (parser->MoveNext()) {
                auto seg = parser->Current();
                // Never backwards, never beyond the data.
                EXPECT_GT(seg->MarkerOffset(), lastOffset);
                EXPECT_LE(seg->MarkerOffset() + seg->SegmentSize(), m.Size());
                lastOffset = seg->MarkerOffset();
                // A stream holds at most 2 + 399 bytes and offsets must rise, so a correct walk
                // stays far below 1000 steps. Reaching the limit means that it is looping.
                ASSERT_LT(++steps, 1000);
            }
        } catch (const EReadError&) {
        }
        m.SetPosition(0);
        try {
            const int64_t size = GetJPEGDataSize(m);
            // SOI is present in each round, so the size is at least 2, and it may not exceed the
            // stream however wild the length fields are.
            EXPECT_GE(size, 2);
            EXPECT_LE(size, m.Size());
        } catch (const EReadError&) {
        }
    }
}

TEST(JpegWalk, RealPicturesSegmentByOracle) {
    struct Case {
        const char* file;
        int segments; // every segment through SOS, plus the EOI
        std::vector<int64_t> app1Sizes;
        // A width of 0 means that the dimensions are not checked for that file.
        uint16_t width, height;
    };
    const std::vector<Case> cases = {
        {"samples/Canon_40D.jpg", 12, {2474}, 100, 68},
        {"samples/Nikon_D70.jpg", 14, {2272, 5237}, 100, 66},
        {"samples/xmp/BlueSquare.jpg", 12, {2132, 4811}, 360, 216},
        {"samples/PaintTool_sample.jpg", 11, {2573}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TFileStream f(test::DataFile(c.file), fmOpenRead);
        int count = 0;
        for (auto& seg : ParseJPEGHeader(f, AllMarkers())) {
            (void)seg;
            ++count;
        }
        EXPECT_EQ(count, c.segments);
        f.SetPosition(0);
        std::vector<int64_t> sizes;
        for (auto& seg : ParseJPEGHeader(f, {jmApp1}))
            sizes.push_back(seg->Data().Size());
        EXPECT_EQ(sizes, c.app1Sizes);
        f.SetPosition(0);
        // The measured size equals the file size, so these samples carry no bytes behind the
        // picture.
        EXPECT_EQ(GetJPEGDataSize(f), f.Size());
        if (c.width) {
            f.SetPosition(0);
            auto parser = ParseJPEGHeader(f, kSOFMarkers);
            ASSERT_TRUE(parser->MoveNext());
            // Width is asked for first although height comes earlier in the payload, so neither
            // helper may rely on where the other left the position.
            EXPECT_EQ(SOFImageWidth(parser->Current()->Data()), c.width);
            EXPECT_EQ(SOFImageHeight(parser->Current()->Data()), c.height);
        }
    }
}

// A camera's picture whose XMP segment's length is two bytes short: its
// last two bytes ("?>") lie between that segment and the tables, which
// begin at 9260; the scan header ends at 9535.
constexpr size_t kStrayAt = 9258;

std::string StrayBytesPicture() {
    return test::ReadFileBytes(test::DataFile("cameras/stray_bytes_after_xmp.jpg"));
}

// Stray bytes between segments are skipped to the next marker, as decoders
// do, up to a bound; the segment walk and the decoder's header check agree,
// in memory and over a file.
TEST(JpegWalk, StrayBytesBetweenSegmentsAreSkippedToTheNextMarker) {
    const std::string picture = StrayBytesPicture();
    ASSERT_EQ(picture.substr(kStrayAt, 4), "?>\xFF\xDB");
    const auto bound = static_cast<size_t>(kMaxStrayJpegBytes);
    const struct {
        const char* name;
        std::string added; // before the camera's own two
        bool walked;
    } cases[] = {
        {"as the camera wrote it", "", true},
        {"three", "x", true},
        {"fourteen", std::string(12, 'x'), true},
        {"a stuffed FF 00 among them",
         std::string("ab\xFF\x00"
                     "cd",
                     6),
         true},
        {"as many as the bound", std::string(bound - 2, 'x'), true},
        {"one past the bound", std::string(bound - 1, 'x'), false},
        {"the bound passed through FF 00", std::string(bound - 3, 'x') + "\xFF" + '\0', false},
    };
    const test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = picture;
        bytes.insert(kStrayAt, c.added);
        const int64_t tables = static_cast<int64_t>(kStrayAt + 2 + c.added.size());
        const std::string path = dir / "picture.jpg";
        test::WriteFileBytes(path, bytes);
        Bytes memory(bytes);
        TFileStream file(path, fmOpenRead);
        for (TStream* stream : {static_cast<TStream*>(&memory), static_cast<TStream*>(&file)}) {
            std::vector<std::pair<uint8_t, int64_t>> found;
            for (auto& seg : ParseJPEGHeader(*stream, {0xDB, 0xC0, jmSOS}))
                if (seg->MarkerOffset() >= tables)
                    found.emplace_back(seg->Marker(), seg->MarkerOffset());
            if (c.walked) {
                EXPECT_EQ(found, (std::vector<std::pair<uint8_t, int64_t>>{{0xDB, tables},
                                                                           {0xDB, tables + 69},
                                                                           {0xC0, tables + 138},
                                                                           {jmSOS, tables + 261}}));
            } else {
                EXPECT_TRUE(found.empty());
            }
        }
        TMemoryStream head;
        file.SetPosition(0);
        EXPECT_EQ(ReadJpegHead(file, head),
                  c.walked ? tables + 275 : static_cast<int64_t>(bytes.size()));
        int width = 0, height = 0;
        if (c.walked) {
            EXPECT_NO_THROW(CheckJpegFileHeaders(path, width, height));
            EXPECT_EQ(width, 32);
            EXPECT_EQ(height, 24);
            EXPECT_NO_THROW(CheckJpegHeadHeaders(head.Memory(), static_cast<size_t>(head.Size()),
                                                 path, width, height));
        } else {
            EXPECT_THROW(CheckJpegFileHeaders(path, width, height), EInvalidGraphic);
            EXPECT_THROW(CheckJpegHeadHeaders(head.Memory(), static_cast<size_t>(head.Size()), path,
                                              width, height),
                         EInvalidGraphic);
        }
    }
}

// A frame header of height 0 leaves the height to a DNL marker after the
// first scan: the face says so, and the decoder refuses such a picture.
TEST(JpegWalk, HeightAfterTheScanIsTold) {
    const struct {
        const char* file;
        bool afterScan;
    } cases[] = {
        {"cameras/height_in_dnl.jpg", true},
        {"samples/Canon_40D.jpg", false},
        {"regressions/jpeg-ends-after-exif.jpg", false}, // no frame header at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string bytes = test::ReadFileBytes(test::DataFile(c.file));
        Bytes stream(bytes);
        TPictureMetadata metadata;
        metadata.ReadFromHead(stream);
        EXPECT_EQ(metadata.HeightAfterScan(), c.afterScan);
    }
    int width = 0, height = 0;
    EXPECT_THROW(CheckJpegFileHeaders(test::DataFile("cameras/height_in_dnl.jpg"), width, height),
                 EInvalidGraphic);
}

TEST(JpegWalk, RealPictureSignaturesAndThumbnailSize) {
    TMemoryStream m;
    m.LoadFromFile(test::DataFile("samples/Nikon_D70.jpg"));
    auto parser = ParseJPEGHeader(m, {jmApp1});
    ASSERT_TRUE(parser->MoveNext());
    auto exif = parser->Current();
    EXPECT_TRUE(HasExifHeader(exif->Data()));
    EXPECT_EQ(exif->Data().Position(), 0);
    EXPECT_FALSE(IsXMPSegmentPayload(exif->Data()));
    // exiftool -v: tag 513 holds 566 (from the TIFF header), ThumbnailLength 1700.
    m.SetPosition(exif->DataOffset() + 6 + 566);
    EXPECT_EQ(GetJPEGDataSize(m), 1700);
    ASSERT_TRUE(parser->MoveNext());
    auto xmp = parser->Current();
    EXPECT_TRUE(IsXMPSegmentPayload(xmp->Data()));
    EXPECT_EQ(xmp->Data().Position(), 0);
    // With true as second argument a match leaves the position behind the 6-byte header, while a
    // mismatch puts it back to 0.
    EXPECT_FALSE(HasExifHeader(xmp->Data(), true));
    EXPECT_EQ(xmp->Data().Position(), 0);
    EXPECT_TRUE(HasExifHeader(exif->Data(), true));
    EXPECT_EQ(exif->Data().Position(), 6);
}

TEST(JpegSegments, AdobeApp13Recognition) {
    TMemoryStream m;
    m.LoadFromFile(test::DataFile("samples/xmp/BlueSquare.jpg"));
    auto parser = ParseJPEGHeader(m, {jmApp13});
    ASSERT_TRUE(parser->MoveNext());
    auto seg = parser->Current();
    EXPECT_TRUE(seg->IsAdobeApp13());
    EXPECT_EQ(seg->GetEnumerator().FirstBlockOffset(), 14);

    struct Case {
        uint8_t marker;
        std::string payload;
        bool adobe;
        int headerSize;
    };
    const std::string ps3 = std::string("Photoshop 3.0\0", 14);
    const std::vector<Case> cases = {
        {0xED, ps3 + std::string(6, 'x'), true, 14},
        {0xED, ps3 + std::string(5, 'x'), false, 0}, // 19 bytes: too short
        {0xED, "Adobe_Photoshop2.5:x", true, 19},
        {0xE1, ps3 + std::string(6, 'x'), false, 0},
        {0xED, std::string(20, 'x'), false, 0},
    };
    for (const auto& c : cases) {
        TUserJPEGSegment s(c.marker);
        s.Data().WriteBuffer(c.payload.data(), static_cast<int64_t>(c.payload.size()));
        EXPECT_EQ(s.IsAdobeApp13(), c.adobe) << c.payload;
        EXPECT_EQ(s.AdobeHeaderSize(), c.headerSize);
        auto e = s.GetEnumerator();
        EXPECT_EQ(e.Payload(), &s.Data());
        // The blocks start right behind an Adobe header; any other payload
        // has its first block beyond its end, so that a reader finds none.
        if (c.adobe) {
            EXPECT_EQ(e.FirstBlockOffset(), c.headerSize);
            EXPECT_EQ(c.payload[static_cast<size_t>(e.FirstBlockOffset())], 'x');
        } else {
            EXPECT_GE(e.FirstBlockOffset(), s.Data().Size());
        }
        EXPECT_FALSE(e.MoveNext());
    }
}

TEST(JpegSegments, WriteJPEGSegmentBytes) {
    TMemoryStream out;
    WriteJPEGSegment(out, 0xE1, "abcdef", 6);
    // For the pointer overload size 0 means an empty payload, whose length field still says 2. For
    // the stream overload below it means the whole source.
    WriteJPEGSegment(out, 0xE1, "abcdef", 0);
    EXPECT_EQ(Contents(out), B({0xFF, 0xE1, 0x00, 0x08}) + "abcdef" + B({0xFF, 0xE1, 0x00, 0x02}));

    TMemoryStream out2;
    Bytes src("0123456789");
    // Position 7 must be ignored when the whole source is written: ten bytes go out and the length
    // is 12. With an explicit size, copying starts at the current position, so 3 bytes from 2 are
    // "234" and the position ends at 5.
    src.SetPosition(7);
    WriteJPEGSegment(out2, 0xE0, src); // size 0: the whole source
    src.SetPosition(2);
    WriteJPEGSegment(out2, 0xE2, src, 3);
    EXPECT_EQ(src.Position(), 5);
    TMemoryStream empty;
    WriteJPEGSegment(out2, 0xE3, empty);
    EXPECT_EQ(Contents(out2), B({0xFF, 0xE0, 0x00, 0x0C}) + "0123456789" +
                                  B({0xFF, 0xE2, 0x00, 0x05}) + "234" +
                                  B({0xFF, 0xE3, 0x00, 0x02}));

    // A segment object unchanged; a file source goes through a buffer.
    TUserJPEGSegment seg(0xED);
    seg.Data().WriteBuffer("xy", 2);
    TMemoryStream out3;
    WriteJPEGSegment(out3, seg);
    EXPECT_EQ(Contents(out3), B({0xFF, 0xED, 0x00, 0x04}) + "xy");

    test::TempDir dir;
    test::WriteFileBytes(dir / "p.bin", "PQRS");
    TFileStream f(dir / "p.bin", fmOpenRead);
    TMemoryStream out4;
    WriteJPEGSegment(out4, 0xE1, f);
    EXPECT_EQ(Contents(out4), B({0xFF, 0xE1, 0x00, 0x06}) + "PQRS");
}

TEST(JpegSegments, WriteRefusesOversizedOrShortSources) {
    TMemoryStream out;
    std::string big(65534, 'x');
    // The 16-bit length includes its own two bytes, so 65533 is the largest payload. The refusal
    // must come before the marker is written, or a broken segment would stay in the output.
    EXPECT_THROW(WriteJPEGSegment(out, 0xE1, big.data(), 65534), ERangeError);
    EXPECT_EQ(out.Size(), 0);
    Bytes src("abc");
    // A source that is too short must also leave the output empty, header included.
    EXPECT_THROW(WriteJPEGSegment(out, 0xE1, src, 10), EReadError);
    EXPECT_EQ(out.Size(), 0);
    WriteJPEGSegment(out, 0xE1, big.data(), 65533);
    EXPECT_EQ(out.Size(), 65537);
}

TEST(JpegSegments, SegmentFromPersistentSource) {
    struct Source : IStreamPersist {
        void LoadFromStream(TStream&) override {}
        void SaveToStream(TStream& s) override { s.WriteBuffer("Exif\0\0II", 8); }
    } source;
    // The constructor lets the source write itself into the segment's data and then rewinds, so
    // the payload can be read at once.
    TUserJPEGSegment seg(jmApp1, &source);
    EXPECT_EQ(seg.Marker(), jmApp1);
    EXPECT_EQ(seg.Data().Position(), 0);
    EXPECT_TRUE(HasExifHeader(seg.Data()));
    EXPECT_EQ(seg.Data().Size(), 8);
}

TEST(JpegSegments, SofSizeNeedsTheFields) {
    // The height is the big-endian pair at bytes 1 and 2, here 0 and 10. The width needs bytes 3
    // and 4, and the last one is absent.
    Bytes shortPayload(B({8, 0, 10, 0}));
    EXPECT_EQ(SOFImageHeight(shortPayload), 10);
    EXPECT_THROW(SOFImageWidth(shortPayload), EReadError);
}

namespace {

// A small picture the decoder reads, with bytes put in at the given place.
std::string PictureWith(size_t at, const std::string& added) {
    TRgbImage pixels{16, 16, std::vector<uint8_t>(size_t{16} * 16 * 3, 0x80)};
    const std::vector<uint8_t> jpeg = EncodeJpeg(pixels, 90);
    std::string bytes(jpeg.begin(), jpeg.end());
    bytes.insert(at, added);
    return bytes;
}

size_t ScanDataStart(const std::string& picture) {
    const size_t sos = picture.find("\xFF\xDA");
    return sos + 2 +
           static_cast<size_t>(static_cast<uint8_t>(picture[sos + 2]) << 8 |
                               static_cast<uint8_t>(picture[sos + 3]));
}

// The decoder's header check over a head in memory: the reason it refuses
// with, or nothing when it passes.
std::optional<TErrorKind> HeadCheck(const std::string& bytes) {
    int width = 0, height = 0;
    try {
        CheckJpegHeadHeaders(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                             "picture.jpg", width, height);
        EXPECT_EQ(width, 16);
        return std::nullopt;
    } catch (const EInvalidGraphic& e) {
        EXPECT_NE(std::string(e.what()).find("picture.jpg"), std::string::npos) << e.what();
        return e.ReasonKind().value_or(e.Kind());
    }
}

bool DecodesWhole(const std::string& bytes) {
    try {
        DecodeJpeg(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        return true;
    } catch (const EInvalidGraphic&) {
        return false;
    }
}

} // namespace

// The engine's walk stays in the scan across FF 00 and restart markers
// after the scan header, so the EOI is searched for however long the
// entropy-coded data; the header check ends at the scan header and never
// looks behind it.
TEST(JpegWalk, ScanStateHoldsAcrossStuffedBytesWhileTheHeaderCheckStopsAtTheScan) {
    const std::string scan = B({0xFF, 0x00, 0xFF, 0xD0}) +
                             std::string(static_cast<size_t>(kMaxStrayJpegBytes) + 10, '\x55');
    const std::string plain = B({0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02}) + scan + B({0xFF, 0xD9});
    Bytes m(plain + std::string(100, '\x33'));
    EXPECT_EQ(GetJPEGDataSize(m), static_cast<int64_t>(plain.size()));
    const std::string picture = PictureWith(ScanDataStart(PictureWith(0, "")), scan);
    EXPECT_EQ(HeadCheck(picture), std::nullopt);
}

// A wanted segment whose payload runs past the end raises the engine's read
// error; the header check refuses the picture by name, as it refuses any
// head without a frame header.
TEST(JpegWalk, PayloadPastTheEndRaisesInTheEngineAndRefusesInTheCheck) {
    const std::string picture = PictureWith(0, "");
    const size_t tables = picture.find("\xFF\xDB");
    const std::string cut = picture.substr(0, tables + 10);
    Bytes m(cut);
    auto parser = ParseJPEGHeader(m, {0xDB});
    EXPECT_THROW(parser->MoveNext(), EReadError);
    EXPECT_EQ(HeadCheck(cut), TErrorKind::JpegNoFrameHeader);
}

// SOI and EOI carry no length field wherever they stand. An EOI before the
// scan header ends the engine's walk (and the decoder's read of the file);
// the header check steps over it, so that the batch copies such a picture
// as it is. A second SOI is stepped over by the engine (it copies what it
// does not read) and refused by the check as by the decoder.
TEST(JpegWalk, EoiBeforeTheScanAndASecondSoiHaveNoLength) {
    const std::string picture = PictureWith(0, "");
    ASSERT_EQ(HeadCheck(picture), std::nullopt);
    ASSERT_TRUE(DecodesWhole(picture));

    const std::string eoiFirst = PictureWith(2, B({0xFF, 0xD9}));
    Bytes withEoi(eoiFirst);
    EXPECT_EQ(WalkMarkers(withEoi, {jmSOS}), std::vector<uint8_t>{});
    EXPECT_EQ(HeadCheck(eoiFirst), std::nullopt);
    EXPECT_FALSE(DecodesWhole(eoiFirst));

    const std::string soiTwice = PictureWith(2, B({0xFF, 0xD8}));
    Bytes withSoi(soiTwice);
    const std::vector<uint8_t> walked = WalkMarkers(withSoi, {jmSOI, jmApp0, jmSOS});
    EXPECT_EQ(walked, (std::vector<uint8_t>{jmSOI, jmApp0, jmSOS}));
    // Not "no frame header": the frame header is there.
    EXPECT_EQ(HeadCheck(soiTwice), TErrorKind::JpegBadStructure);
    EXPECT_FALSE(DecodesWhole(soiTwice));
}
