// What the preview reads of a picture, and where its capture time comes from
// when the picture has none.
#include "organizer/pictureinfo.h"

#include "exifdata.h"
#include "platform/exceptions.h"
#include "platform/filedates.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace lumbrel;

namespace {

// These samples carry no author, which must read as an empty string and not as an error.
TEST(PictureInfo, ReadsCameraAndCaptureOfRealPictures) {
    // Values as exiftool reads them (tests/data/samples_exif_expected.json).
    const struct {
        const char* file;
        const char *make, *model;
        int year, month, day, hour, minute, second;
    } cases[] = {
        {"Canon_40D.jpg", "Canon", "Canon EOS 40D", 2008, 5, 30, 15, 56, 1},
        {"Nikon_D70.jpg", "NIKON CORPORATION", "NIKON D70", 2008, 3, 15, 9, 52, 1},
        {"Kodak_CX7530.jpg", "EASTMAN KODAK COMPANY", "KODAK CX7530 ZOOM DIGITAL CAMERA", 2005, 8,
         13, 9, 47, 23},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const TPictureInfo info = ReadPictureInfo(test::DataFile(std::string("samples/") + c.file));
        EXPECT_EQ(info.Make, c.make);
        EXPECT_EQ(info.Model, c.model);
        EXPECT_EQ(info.Author, "");
        EXPECT_DOUBLE_EQ(info.Capture,
                         EncodeDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second, 0));
        EXPECT_EQ(info.Orientation, 1);
    }
}

TEST(PictureInfo, ReadsAuthorAndOrientationWrittenByTheEngine) {
    test::TempDir dir;
    const std::string path = dir / "a.jpg";
    // Works on a copy, since merging the metadata rewrites the JPEG file it is given.
    std::filesystem::copy_file(test::DataFile("samples/Canon_40D.jpg"), path);
    {
        TExifData metadata;
        metadata.ReadFromJpegFile(path);
        // The author is set as UTF-16 and must come back from ReadPictureInfo as UTF-8, accents
        // intact.
        metadata.SetAuthor(u"Núria Solé");
        // The sample starts with orientation 1, so reading 6 afterwards proves that the new value
        // was stored.
        metadata.SetOrientation(toRightTop);
        metadata.MergeIntoJpegFile(path);
    }
    const TPictureInfo info = ReadPictureInfo(path);
    EXPECT_EQ(info.Author, "Núria Solé");
    EXPECT_EQ(info.Orientation, 6);
    // Merging must keep the fields that were not set, such as the make.
    EXPECT_EQ(info.Make, "Canon");
}

// Two ways to the same fallback: one picture has no capture time, the other has one from 1899,
// which counts as too early to be real. Both must give the date of the file.
TEST(PictureInfo, MissingOrEarlyCaptureTimeIsTheFilesTime) {
    test::TempDir dir;
    const std::string none = dir / "none.jpg";
    std::filesystem::copy_file(test::DataFile("samples/PaintTool_sample.jpg"), none);
    const std::string early = dir / "early.jpg";
    std::filesystem::copy_file(test::DataFile("samples/Canon_40D.jpg"), early);
    {
        TExifData metadata;
        metadata.ReadFromJpegFile(early);
        metadata.SetDateTimeOriginal(EncodeDateTime(1899, 12, 31, 12, 0, 0, 0));
        metadata.MergeIntoJpegFile(early);
    }
    for (const std::string& path : {none, early}) {
        SCOPED_TRACE(path);
        // Set last, because copying and merging write the file and would replace its date. The odd
        // second shows the rounding: 14:05:09 goes in and 14:05:08 comes out.
        SetFileDate(path, EncodeDateTime(2012, 3, 3, 14, 5, 9, 0));
        const TPictureInfo info = ReadPictureInfo(path);
        // The file time has two-second steps.
        EXPECT_DOUBLE_EQ(info.Capture, EncodeDateTime(2012, 3, 3, 14, 5, 8, 0));
    }
}

TEST(PictureInfo, RefusesWhatIsNoJpeg) {
    test::TempDir dir;
    // Covers an empty file, a single byte that could begin a JPEG marker, plain text, and the
    // signature of another picture format. A check that reads two bytes without looking at the
    // length would fail on the first two.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {{"empty.jpg", ""},
                 {"one.jpg", "\xFF"},
                 {"text.jpg", "Hello"},
                 {"png.jpg", "\x89PNG\r\n\x1a\n"}};
    for (const auto& c : cases) {
        test::WriteFileBytes(dir / c.name, c.bytes);
        EXPECT_THROW(ReadPictureInfo(dir / c.name), EInvalidJPEGHeader) << c.name;
        // Nothing is changed.
        EXPECT_EQ(test::ReadFileBytes(dir / c.name), c.bytes);
    }
    // A file that cannot be opened raises a different exception from one with the wrong content,
    // so callers can tell the two apart.
    EXPECT_THROW(ReadPictureInfo(dir / "missing.jpg"), EFOpenError);
}

} // namespace
