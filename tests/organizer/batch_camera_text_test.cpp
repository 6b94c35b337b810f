// Camera pictures whose author or comment is no text, built byte by byte and
// copied by the batch: an owner of blanks (Nikon D-SLRs write 36 of them)
// and a UserComment of binary data (Samsung phones). Both are empty for the
// name, the comment rule and the common tags; the binary comment stays in the
// copy byte for byte; exiftool finds no new warning.
#include "organizer/batch.h"

#include "exifdata.h"
#include "organizer/cameratable.h"
#include "platform/dirlist.h"
#include "platform/jpegimage.h"
#include "platform/unicode.h"
#include "support/exiftool_oracle.h"
#include "support/test_support.h"
#include "support/tiff_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumbrel {
namespace {

namespace fs = std::filesystem;
using test::TiffBuilder;

constexpr uint16_t kArtist = 315, kUserComment = 37510;
const std::string kAsciiHeader("ASCII\0\0\0", 8);

// What a phone put into UserComment: a line break, then kilobytes of binary
// data with NULs among it.
std::string BinaryComment() {
    std::string blob = kAsciiHeader + "\n";
    for (int i = 0; i < 3000; ++i)
        blob.push_back(static_cast<char>(i % 5 == 0 ? 0 : (i * 73 + 11) & 0xFF));
    return blob;
}

// A small real JPEG with an Exif block: IFD0 with make, model, the artist
// (when given) and the required tags, an Exif directory with the capture
// time, the required tags and the user comment.
std::string CameraJpeg(const std::string& make, const std::string& model,
                       const std::optional<std::string>& artist, const std::string& userComment) {
    TiffBuilder b;
    std::vector<TiffBuilder::Entry> ifd0 = {b.Ascii(271, make), b.Ascii(272, model),
                                            b.Rationals(282, {{300, 1}}),
                                            b.Rationals(283, {{300, 1}}), b.Shorts(296, {2})};
    if (artist) ifd0.push_back(b.Ascii(kArtist, *artist));
    ifd0.push_back(b.Shorts(531, {2}));
    ifd0.push_back(TiffBuilder::Field(34665, 4, 1, 0));
    const uint32_t at = b.Ifd(ifd0);
    b.SetField(at, static_cast<uint32_t>(ifd0.size() - 1),
               b.Ifd({b.Undefined(36864, "0230"), b.Ascii(36867, "2016:05:04 10:20:30"),
                      b.Undefined(37121, std::string("\1\2\3\0", 4)),
                      b.Undefined(kUserComment, userComment), b.Undefined(40960, "0100"),
                      b.Shorts(40961, {1}), b.Shorts(40962, {32}), b.Shorts(40963, {24})}));
    TRgbImage image;
    image.width = 32;
    image.height = 24;
    image.pixels.assign(size_t{32} * 24 * 3, 0x60);
    const std::vector<uint8_t> encoded = EncodeJpeg(image, 90);
    const std::string bare(encoded.begin(), encoded.end());
    return bare.substr(0, 2) + test::JpegSegment(0xE1, test::ExifPayload(b.bytes)) + bare.substr(2);
}

std::string TagBytes(TExifData& data, TSectionKind kind, uint16_t id) {
    const TExifTag* tag = data.Sections(kind)->Find(id);
    return tag ? std::string(reinterpret_cast<const char*>(tag->Data()),
                             static_cast<size_t>(tag->DataSize()))
               : std::string("<absent>");
}

TEST(BatchCameraText, BlankOwnerAndBinaryCommentAreNoAuthorAndNoComment) {
    const std::string nikonKey = "NIKON CORPORATIONNIKON D300S";
    const std::string blanks(36, ' ');
    const std::string nikonComment = kAsciiHeader + blanks;
    struct Case {
        const char* name;
        std::string jpeg;
        bool tableKnowsCamera; // "Anna Puig" for the Nikon
        TAuthorField field;
        std::string copyName; // from the template "{autor}x"
        std::string author;   // of the copy
        std::optional<std::string> artist;
        std::string userComment; // of the copy
    };
    const auto unicodeNote = [](const std::string& file) {
        std::string r("UNICODE\0", 8);
        for (char c : " Original:" + file) {
            r.push_back(c);
            r.push_back('\0');
        }
        return r;
    };
    const Case cases[] = {
        // No author anywhere: the blank Artist stays, the note is added.
        {"nikon",
         CameraJpeg("NIKON CORPORATION", "NIKON D300S", blanks, nikonComment),
         false,
         {},
         "x.jpg",
         "",
         blanks,
         unicodeNote("nikon.jpg")},
        // The typed author names the copy (the picture has none); the
        // table's author replaces the blanks in Artist.
        {"nikon-known",
         CameraJpeg("NIKON CORPORATION", "NIKON D300S", blanks, nikonComment),
         true,
         {"Pere Vila", false},
         "Pere Vilax.jpg",
         "Anna Puig",
         "Anna Puig",
         unicodeNote("nikon-known.jpg")},
        // The binary comment is no comment: the note stands alone in
        // XPComment, and UserComment keeps the phone's bytes.
        {"samsung",
         CameraJpeg("samsung", "SM-G930V", std::nullopt, BinaryComment()),
         false,
         {},
         "x.jpg",
         "",
         std::nullopt,
         BinaryComment()},
    };
    if (!test::ExiftoolAvailable()) GTEST_SKIP() << "exiftool is not on PATH";
    test::TempDir dir;
    const std::string ini = dir / "Lumbrel.ini";
    test::WriteFileBytes(ini, "[opcions]\nnom_a_gravar={autor}x\n");
    TCameraTable known, unknown;
    known.CreateDataSet();
    known.AppendRecord(nikonKey, "Anna Puig", "AP");
    unknown.CreateDataSet();
    std::vector<std::string> files;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = dir / (std::string("src-") + c.name);
        const std::string dst = dir / (std::string("dst-") + c.name);
        fs::create_directory(src);
        fs::create_directory(dst);
        const std::string file = std::string(c.name) + ".jpg";
        const std::string sourceFile = fs::path(src) / file;
        test::WriteFileBytes(sourceFile, c.jpeg);
        IBatchObserver observer;
        TBatch batch({ini, src, dst, c.field}, c.tableKnowsCamera ? known : unknown, {}, observer);
        batch.Run({file});
        const std::string copy = fs::path(dst) / c.copyName;
        ASSERT_TRUE(fs::exists(copy)) << c.copyName;
        files.push_back(sourceFile);
        files.push_back(copy);

        TExifData source, data;
        source.ReadFromJpegFile(sourceFile);
        data.ReadFromJpegFile(copy);
        EXPECT_EQ(Utf16ToUtf8(source.Author()), "");
        EXPECT_EQ(Utf16ToUtf8(source.Comments()), "");
        EXPECT_EQ(Utf16ToUtf8(data.Author()), c.author);
        EXPECT_EQ(Utf16ToUtf8(data.Comments()), " Original:" + file);
        EXPECT_EQ(TagBytes(data, scMain, kArtist),
                  c.artist ? *c.artist + std::string(1, '\0') : "<absent>");
        EXPECT_EQ(TagBytes(data, scExif, kUserComment), c.userComment);
    }

    const std::map<std::string, nlohmann::json> tags = test::RunExiftool(files);
    ASSERT_EQ(tags.size(), files.size());
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const nlohmann::json& before = tags.at(files[2 * i]);
        const nlohmann::json& after = tags.at(files[2 * i + 1]);
        const std::string note = "Original:" + std::string(cases[i].name) + ".jpg";
        EXPECT_NE(test::Text(after, "EXIF:IFD0:XPComment").find(note), std::string::npos);
        EXPECT_NE(test::XmpText(after, "XMP-exif:UserComment").find(note), std::string::npos);
        EXPECT_EQ(test::Text(after, "EXIF:IFD0:Artist"), cases[i].author);
        EXPECT_TRUE(test::NewWarnings(before, after).empty()) << after.dump();
    }
}

} // namespace
} // namespace lumbrel
