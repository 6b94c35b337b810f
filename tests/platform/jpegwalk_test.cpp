#include "platform/jpegwalk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lumbrel;

namespace {

std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s.push_back(static_cast<char>(b));
    return s;
}

struct TSeen {
    TJpegStepKind Kind;
    int Marker;
    int64_t Fill, At, Payload, Position;
    bool InScan;
    bool operator==(const TSeen&) const = default;
};

void PrintTo(const TSeen& s, std::ostream* os) {
    *os << "{kind " << static_cast<int>(s.Kind) << ", marker " << std::hex << s.Marker << std::dec
        << ", fill " << s.Fill << ", at " << s.At << ", payload " << s.Payload << ", position "
        << s.Position << ", in scan " << s.InScan << "}";
}

// Every step from offset 2 (behind the SOI) to the walk's end, payloads
// skipped.
std::vector<TSeen> Steps(const std::string& data) {
    TJpegMemoryBytes bytes(reinterpret_cast<const uint8_t*>(data.data()),
                           static_cast<int64_t>(data.size()), 2);
    TJpegWalk walk;
    std::vector<TSeen> seen;
    for (int guard = 0; guard < 1 << 20; ++guard) {
        const TJpegStep s = walk.Next(bytes);
        const bool marker = s.Kind == TJpegStepKind::Marker;
        seen.push_back({s.Kind, marker ? s.Marker : 0, marker ? s.FillOffset : 0,
                        marker ? s.MarkerOffset : 0, s.PayloadLength, s.Position, walk.InScan()});
        if (!marker) break;
        bytes.Skip(s.PayloadLength > 0 ? s.PayloadLength : 0);
    }
    return seen;
}

constexpr auto kMarker = TJpegStepKind::Marker;

} // namespace

// Each step gives the marker, where its fill and its FF are, the payload's
// length (or none) and where the bytes stand.
TEST(JpegWalkSteps, MarkerFillLengthAndPlace) {
    const std::string data = B({0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xE1, 0x00, 0x04, 1, 2, // APP1
                                0xFF, 0xD0,                                           // RST0
                                'x',  'y',  0xFF, 0xDB, 0x00, 0x02,                   // stray, DQT
                                0xFF, 0x01, 0xFF, 0xC0, 0x00, 0x03, 9});              // TEM, SOF0
    EXPECT_EQ(Steps(data), (std::vector<TSeen>{
                               {kMarker, 0xE1, 2, 4, 2, 8, false},
                               {kMarker, 0xD0, 10, 10, -1, 12, false},
                               {kMarker, 0xDB, 14, 14, 0, 18, false},
                               {kMarker, 0x01, 18, 18, -1, 20, false},
                               {kMarker, 0xC0, 20, 20, 1, 24, false},
                               {TJpegStepKind::End, 0, 0, 0, -1, 25, false},
                           }));
}

// After an SOS, FF 00 and restart markers stand inside the entropy-coded
// data: the walk stays in the scan across them, and its first byte that
// starts no marker is told as scan data, not skipped as a stray byte. A
// marker with a length ends the scan.
TEST(JpegWalkSteps, ScanHoldsAcrossStuffedBytesAndRestartMarkers) {
    const std::string data = B({0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0x00, 0xFF, 0xD3, 0x42});
    EXPECT_EQ(Steps(data), (std::vector<TSeen>{
                               {kMarker, 0xDA, 2, 2, 0, 6, true},
                               {kMarker, 0x00, 6, 6, -1, 8, true},
                               {kMarker, 0xD3, 8, 8, -1, 10, true},
                               {TJpegStepKind::ScanData, 0, 0, 0, -1, 11, true},
                           }));
    const std::string rescan = B({0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xC4, 0x00, 0x02, 'x'});
    const std::vector<TSeen> seen = Steps(rescan);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FALSE(seen[1].InScan);
    EXPECT_EQ(seen[2].Kind, TJpegStepKind::End); // the 'x' was a stray byte
}

// SOI and EOI carry no length field wherever they stand; the walk tells
// them and goes on, and each caller decides (they all end at an EOI).
TEST(JpegWalkSteps, SoiAndEoiHaveNoLength) {
    const std::string data = B({0xFF, 0xD8, 0xFF, 0xD8, 0xFF, 0xD9, 0xFF, 0xDB, 0x00, 0x02});
    EXPECT_EQ(Steps(data), (std::vector<TSeen>{
                               {kMarker, 0xD8, 2, 2, -1, 4, false},
                               {kMarker, 0xD9, 4, 4, -1, 6, false},
                               {kMarker, 0xDB, 6, 6, 0, 10, false},
                               {TJpegStepKind::End, 0, 0, 0, -1, 10, false},
                           }));
}

TEST(JpegWalkSteps, DamageEndsTheWalkWithItsKind) {
    const auto bound = static_cast<size_t>(kMaxStrayJpegBytes);
    std::string stuffed = B({0xFF, 0xD8});
    for (size_t i = 0; i < bound / 2 + 1; ++i)
        stuffed += B({0xFF, 0x00});
    const struct {
        const char* name;
        std::string data;
        TJpegStepKind last;
        size_t steps;
    } cases[] = {
        {"length cut off", B({0xFF, 0xD8, 0xFF, 0xE1, 0x00}), TJpegStepKind::LengthCut, 1},
        {"length 1", B({0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01}), TJpegStepKind::BadLength, 1},
        {"FF at the end", B({0xFF, 0xD8, 0xFF, 0xFF}), TJpegStepKind::End, 1},
        {"as many stray bytes as the bound",
         B({0xFF, 0xD8}) + std::string(bound, 'x') + B({0xFF, 0xD9}), TJpegStepKind::End, 2},
        {"one stray byte past the bound", B({0xFF, 0xD8}) + std::string(bound + 1, 'x'),
         TJpegStepKind::Stray, 1},
        // Outside a scan FF 00 is two stray bytes.
        {"stuffed bytes past the bound", stuffed, TJpegStepKind::Stray, bound / 2 + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<TSeen> seen = Steps(c.data);
        ASSERT_EQ(seen.size(), c.steps);
        EXPECT_EQ(seen.back().Kind, c.last);
    }
}

// The preview readers' walk over a head in memory: fill and stray bytes
// between segments are stepped over as everywhere else; the walk ends at
// the scan header and at a payload that runs past the head.
TEST(JpegWalkSteps, HeadSegmentsUpToTheScanHeader) {
    const std::string head =
        B({0xFF, 0xD8, 0xFF, 0xFF, 0xE1, 0x00, 0x03, 7, 's',  't',  0xFF, 0xD0, 0xFF,
           0xE2, 0x00, 0x02, 0xFF, 0xDA, 0x00, 0x03, 1, 0xFF, 0xE3, 0x00, 0x02});
    const auto visitAll = [](const std::string& bytes) {
        std::vector<std::pair<int, size_t>> seen;
        const bool stopped = VisitJpegHeadSegments(
            std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
            [&](const TJpegHeadSegment& s) {
                seen.emplace_back(s.Marker, s.PayloadOffset);
                return s.Payload.size() == 1 && s.Payload[0] == 8;
            });
        EXPECT_FALSE(stopped);
        return seen;
    };
    EXPECT_EQ(visitAll(head), (std::vector<std::pair<int, size_t>>{{0xE1, 7}, {0xE2, 16}}));
    // A payload past the head's end, and a head without its SOI.
    EXPECT_EQ(visitAll(head.substr(0, 7)), (std::vector<std::pair<int, size_t>>{}));
    EXPECT_EQ(visitAll(head.substr(2)), (std::vector<std::pair<int, size_t>>{}));
    // The first of a marker with its signature and size.
    const std::span view(reinterpret_cast<const uint8_t*>(head.data()), head.size());
    const std::optional<TJpegHeadSegment> app1 = FindJpegHeadSegment(view, 0xE1, "\x07");
    ASSERT_TRUE(app1);
    EXPECT_EQ(app1->PayloadOffset, 7u);
    EXPECT_EQ(app1->Payload.size(), 1u);
    EXPECT_FALSE(FindJpegHeadSegment(view, 0xE1, "\x07", 2));
    EXPECT_FALSE(FindJpegHeadSegment(view, 0xE1, "\x08"));
    EXPECT_EQ(FindJpegHeadSegment(view, 0xE2, "")->PayloadOffset, 16u);
    EXPECT_FALSE(FindJpegHeadSegment(view, 0xE3, ""));
    std::string found = head;
    found[7] = 8;
    EXPECT_TRUE(VisitJpegHeadSegments(
        std::span(reinterpret_cast<const uint8_t*>(found.data()), found.size()),
        [](const TJpegHeadSegment& s) { return s.Payload.size() == 1 && s.Payload[0] == 8; }));
}
