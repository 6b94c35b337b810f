// What the preview reads of a picture, and where its capture time comes from
// when the picture has none.
#include "organizer/pictureinfo.h"

#include "platform/exceptions.h"
#include "platform/filedates.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace lumbrel;

namespace {

TEST(PictureInfo, MissingCaptureTimeIsTheFilesTime) {
    test::TempDir dir;
    const std::string path = dir / "a.jpg";
    std::filesystem::copy_file(test::DataFile("samples/Canon_40D.jpg"), path);
    SetFileDate(path, EncodeDateTime(2012, 3, 3, 14, 5, 9, 0));
    const TPictureInfo info = ReadPictureInfo(path);
    // The file time has two-second steps.
    EXPECT_DOUBLE_EQ(info.Capture, EncodeDateTime(2012, 3, 3, 14, 5, 8, 0));
    EXPECT_GE(info.Orientation, 1);
    EXPECT_LE(info.Orientation, 8);
}

TEST(PictureInfo, RefusesWhatIsNoJpeg) {
    test::TempDir dir;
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
    EXPECT_THROW(ReadPictureInfo(dir / "missing.jpg"), EFOpenError);
}

} // namespace
