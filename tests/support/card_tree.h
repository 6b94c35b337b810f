// A copy of a camera card made in a test folder: two numbered folders with
// JPEGs and their RAW twins, an XMP sidecar, a damaged JPEG, a lone video and
// a hidden folder. Needs the metadata engine (tests of organizer/ and up).
#pragma once

#include "exifdata.h"
#include "platform/datetime.h"
#include "support/test_support.h"

#include <filesystem>
#include <string>

namespace lumbrel::test {

// The two pictures of 100CANON are taken in the same second.
inline const TDateTime kCardShot1 = EncodeDateTime(2012, 5, 3, 14, 5, 46, 0);
inline const TDateTime kCardShot2 = EncodeDateTime(2012, 5, 3, 14, 7, 0, 0);

// A camera picture taken at taken; shot (bytes after the end of the image)
// makes each picture's image data its own, as different shots have.
inline void MakeCardPicture(const std::string& path, TDateTime taken, const std::string& shot) {
    std::filesystem::copy_file(DataFile("samples/Canon_40D.jpg"), path);
    TExifData data;
    data.ReadFromJpegFile(path);
    data.SetDateTimeOriginal(taken);
    data.MergeIntoJpegFile(path);
    WriteFileBytes(path, ReadFileBytes(path) + shot);
}

// root/DCIM/100CANON: IMG_0001.JPG .CR2 .XMP, IMG_0002.JPG .CR2 (same second)
// root/DCIM/101CANON: IMG_0101.JPG .CR2, IMG_0102.JPG (damaged), MVI_0103.MOV
// root/DCIM/.thumbs/IMG_0001.JPG (hidden folder)
inline void MakeCard(const std::string& root) {
    namespace fs = std::filesystem;
    const std::string a = root + "/DCIM/100CANON", b = root + "/DCIM/101CANON";
    fs::create_directories(a);
    fs::create_directories(b);
    fs::create_directories(root + "/DCIM/.thumbs");
    MakeCardPicture(a + "/IMG_0001.JPG", kCardShot1, "shot 1");
    WriteFileBytes(a + "/IMG_0001.CR2", "RAW of shot 1");
    WriteFileBytes(a + "/IMG_0001.XMP", "<x:xmpmeta>sidecar 1</x:xmpmeta>");
    MakeCardPicture(a + "/IMG_0002.JPG", kCardShot1, "shot 2");
    WriteFileBytes(a + "/IMG_0002.CR2", "RAW of shot 2");
    MakeCardPicture(b + "/IMG_0101.JPG", kCardShot2, "shot 101");
    WriteFileBytes(b + "/IMG_0101.CR2", "RAW of shot 101");
    // Cut short inside its Exif segment.
    WriteFileBytes(b + "/IMG_0102.JPG",
                   ReadFileBytes(DataFile("samples/Canon_40D.jpg")).substr(0, 300));
    WriteFileBytes(b + "/MVI_0103.MOV", "a lone video");
    MakeCardPicture(root + "/DCIM/.thumbs/IMG_0001.JPG", kCardShot1, "thumb");
}

// Names the card's pictures get with the template below and the author Pere.
constexpr char kCardTemplate[] = "{yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}.jpg";
constexpr char kCardName1[] = "20120503_140546_Pere";    // IMG_0001
constexpr char kCardName2[] = "20120503_140546_Pere(1)"; // IMG_0002
constexpr char kCardName101[] = "20120503_140700_Pere";  // IMG_0101

} // namespace lumbrel::test
