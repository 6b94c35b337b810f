// Real camera pictures: every sample loads, and make, model and capture time
// agree with exiftool's answers (kept in tests/data/samples_exif_expected.json).
#include "exifdata.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "byteorder.h"
#include "platform/exceptions.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace lumbrel {
namespace {

namespace fs = std::filesystem;

// The order in which a directory iterator yields entries is unspecified, so the list is sorted to
// keep runs and their messages in the same order. The extension test is case-sensitive: a file
// ending in ".JPG" is passed over.
std::vector<fs::path> SamplePictures() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(test::DataFile("samples")))
        if (entry.is_regular_file() && entry.path().extension() == ".jpg")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// exiftool drops trailing blanks of text values.
std::string Trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

TEST(Samples, EveryPictureLoadsWithoutException) {
    const auto files = SamplePictures();
    // Without this floor an empty samples folder would let the loop run zero times and the test
    // would pass.
    ASSERT_GE(files.size(), 20u);
    for (const fs::path& file : files) {
        TExifData data;
        // The maker note and XMP packet are asked for by name, so that an exception raised while
        // fetching them is caught here too.
        EXPECT_NO_THROW({
            data.ReadFromJpegFile(file.string());
            data.Sections(scMakerNote);
            data.XMPPacket();
        }) << file;
        // Loading and looking must not count as an edit.
        EXPECT_FALSE(data.Modified()) << file;
    }
}

TEST(Samples, MakeModelAndCaptureTimeMatchExiftool) {
    std::ifstream in(test::DataFile("samples_exif_expected.json"));
    const nlohmann::json expected = nlohmann::json::parse(in);
    ASSERT_GE(expected.size(), 20u);
    for (const auto& row : expected) {
        const std::string name = row.at("SourceFile").get<std::string>();
        TExifData data;
        data.ReadFromJpegFile(test::DataFile("samples/" + name));
        // A key absent from the row becomes "", so a picture without the tag has to read as empty
        // text as well. Only our side is trimmed, because the expected values have already lost
        // their trailing blanks.
        EXPECT_EQ(Trimmed(data[scMain].GetStringValue(271)), row.value("Make", "")) << name;
        EXPECT_EQ(Trimmed(data[scMain].GetStringValue(272)), row.value("Model", "")) << name;
        EXPECT_EQ(data[scExif].GetStringValue(36867), row.value("DateTimeOriginal", "")) << name;
    }
}

TEST(Samples, CameraMakerNotesParse) {
    struct Case {
        const char* file;
        std::string_view kind;
    };
    const Case cases[] = {
        {"Canon_DIGITAL_IXUS_400.jpg", "TCanonMakerNote"},
        {"Canon_PowerShot_S40.jpg", "TCanonMakerNote"},
        {"Nikon_COOLPIX_P1.jpg", "TNikonType3MakerNote"},
        {"Panasonic_DMC-FZ30.jpg", "TPanasonicMakerNote"},
    };
    for (const Case& c : cases) {
        TExifData data;
        data.ReadFromJpegFile(test::DataFile(std::string("samples/") + c.file));
        // A null type has to stop the test here, since the next line dereferences it.
        ASSERT_NE(data.MakerNoteType(), nullptr) << c.file;
        EXPECT_EQ(data.MakerNoteType()->Name, c.kind) << c.file;
        const TExifSection& tags = data[scMakerNote];
        EXPECT_GT(tags.Count(), 5) << c.file;
        EXPECT_TRUE(tags.LoadErrors().Empty()) << c.file;
    }
}

TEST(Samples, DamagedCopiesFailOnlyWithTheEngineErrors) {
    // Bytes of the metadata area overwritten at random (fixed seed): each
    // load either succeeds or raises one of the system's exceptions.
    std::mt19937 random(20240601);
    int loaded = 0;
    for (const char* name : {"Canon_PowerShot_S40.jpg", "Nikon_COOLPIX_P1.jpg",
                             "Panasonic_DMC-FZ30.jpg", "Fujifilm_FinePix_E500.jpg"}) {
        const std::string original =
            test::ReadFileBytes(test::DataFile(std::string("samples/") + name));
        // Damage stays within the first 4096 bytes or the whole file if shorter. Indexes run from
        // 2 to area - 1, so the two bytes that open a JPEG survive and the loader gets past them.
        const size_t area = std::min<size_t>(original.size(), 4096);
        for (int round = 0; round < 150; ++round) {
            std::string bytes = original;
            const int changes = 1 + static_cast<int>(random() % 8);
            for (int i = 0; i < changes; ++i)
                bytes[2 + random() % (area - 2)] = static_cast<char>(random());
            TExifData data;
            // The stream is handed the buffer of bytes, so bytes has to outlive it and stay
            // unchanged from here.
            TUserMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
            // Only Exception is caught. Anything else thrown, such as a standard library
            // exception, leaves the test body and fails it.
            try {
                data.ReadFromJpegStream(stream);
                data.Sections(scMakerNote);
                uint32_t offset;
                data.FindThumbnail(nullptr, offset);
                // Reached only when the load, the maker note and the thumbnail search have all
                // returned.
                ++loaded;
            } catch (const Exception&) {
            }
        }
    }
    // At least one of the 4 x 150 = 600 damaged copies must load, or a loader that refused
    // everything would pass.
    EXPECT_GT(loaded, 0);
}

} // namespace
} // namespace lumbrel
