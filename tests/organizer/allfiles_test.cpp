// Every file a camera writes, imported in its own right: RAW-only shots,
// HEIF, video, RAF and unknown files copied byte for byte, named by their
// own capture time (exiftool's, where it is installed), the others by their
// modification time; their sidecars; the already-imported check.
#include "organizer/batch.h"
#include "organizer/cardimport.h"
#include "organizer/copyplan.h"
#include "organizer/importoptions.h"
#include "platform/datetime.h"
#include "platform/filedates.h"
#include "platform/jpegimage.h"
#include "support/card_tree.h"
#include "support/exiftool_oracle.h"
#include "support/folder_helpers.h"
#include "support/media_builder.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

using namespace lumbrel;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A source file, and the name its copy gets with the date template.
struct TCardFile {
    const char* source;
    const char* copy; // empty: not copied in its own right
    bool byFileTime = false;
};

// Eleven rows: nine files imported in their own right and two companions, IMG_0001.CR2 and
// IMG_0005.XMP, which take the name of the file they belong to. SetUp must provide every source
// named here, and the counts in the tests below follow from this table, so a new row changes them.
const TCardFile kFiles[] = {
    {"IMG_0001.JPG", "20120503_140546.JPG"},
    {"IMG_0001.CR2", "20120503_140546.CR2"}, // the picture's twin
    {"IMG_0005.CR2", "20190714_183005.CR2"}, // RAW alone, with its XMP
    {"IMG_0005.XMP", "20190714_183005.XMP"},
    {"IMG_0006.NEF", "20200229_235959.NEF"},
    {"IMG_0007.HEIC", "20210411_154753.HEIC"},
    {"MVI_0008.MOV", "20200102_030405.MOV"}, // the movie header's UTC time
    {"MVI_0009.MP4", "20210605_102030.MP4"},
    {"DSCF0010.RAF", "20211224_200001.RAF"},
    {"MVI_0011.AVI", "20150607_080910.AVI", true}, // no reader: its file time
    {"IMG_0012.CR2", "20150607_080910.CR2", true}, // damaged: its file time
};

// Run makes a new TBatch each time, so a second run in the same test finds the copies of the first
// on disk, not in the batch object.
class AllFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // zone is a member and so is built before SetUp; tzset makes the C library read TZ again
        // before any date is converted.
        tzset();
        fs::create_directories(src);
        fs::create_directories(dst);
        test::MakeCardPicture(src + "/IMG_0001.JPG", test::kCardShot1, "shot 1");
        // Plain text, not a RAW image: it has no time of its own to read and gets its name through
        // the JPEG with the same stem.
        test::WriteFileBytes(src + "/IMG_0001.CR2", "RAW of shot 1");
        // The hundredths and the offset matter: the sidecar test expects 18:30:05.42+02:00 from
        // them.
        const test::CameraFields canon{"Canon", "Canon EOS 5D Mark IV", "2019:07:14 18:30:05", "42",
                                       "+02:00"};
        test::WriteFileBytes(src + "/IMG_0005.CR2", test::TiffRaw(canon));
        test::WriteFileBytes(src + "/IMG_0005.XMP", kCardSidecar);
        test::WriteFileBytes(
            src + "/IMG_0006.NEF",
            test::TiffRaw({"NIKON CORPORATION", "NIKON D850", "2020:02:29 23:59:59", "", ""},
                          true));
        fs::copy_file(test::DataFile("media/image.heic"), src + "/IMG_0007.HEIC");
        fs::copy_file(test::DataFile("media/camera.mov"), src + "/MVI_0008.MOV");
        fs::copy_file(test::DataFile("media/video.mp4"), src + "/MVI_0009.MP4");
        test::WriteFileBytes(
            src + "/DSCF0010.RAF",
            test::RafLike(test::JpegWithExif({"FUJIFILM", "X-T3", "2021:12:24 20:00:01", "", ""})));
        // The length is given because the literal holds NUL bytes; built from the pointer alone,
        // the string would end after the fifth byte instead of the sixteenth.
        test::WriteFileBytes(src + "/MVI_0011.AVI", std::string("RIFF\x10\0\0\0AVI LIST", 16));
        // A little-endian TIFF header whose first directory offset is 0x7FFFFFF0, far beyond the
        // eight bytes of the file, so no tag can be reached.
        test::WriteFileBytes(src + "/IMG_0012.CR2", std::string("II*\0\xF0\xFF\xFF\x7F", 8));
        test::WriteFileBytes(src + "/.DS_Store", "hidden");
        // Writing leaves the current time on a file, so both get a fixed one. They share it and
        // still do not collide, since their extensions differ.
        for (const char* undated : {"MVI_0011.AVI", "IMG_0012.CR2"})
            SetFileDate(src + "/" + undated, EncodeDateTime(2015, 6, 7, 8, 9, 10, 0));
        // The template ends in .jpg, yet each copy keeps its source's own extension, as the names
        // in kFiles show.
        test::WriteFileBytes(ini, "[opcions]\nnom_a_gravar={yyyy}{mm}{dd}_{hh}{nn}{ss}.jpg\n");
        cams.CreateDataSet();
    }
    // Lists the card and runs the batch with the same options, as both take them. The observer is
    // declared before the batch so that it outlives it.
    TBatchResult Run(const TImportOptions& options, bool dryRun = false, bool verify = false,
                     const std::string& backup = {}) {
        TBatchSettings s{ini, src, dst, {"Pere Vila", true}};
        s.DryRun = dryRun;
        s.Verify = verify;
        s.BackupFolder = backup;
        IBatchObserver observer;
        TBatch batch(s, cams, {}, observer);
        batch.SetImportOptions(options, "*.jpg");
        return batch.Run(ListSourcePictures(src, "*.jpg", options).Items);
    }

    // The rating is the marker: the batch settings do not contain it, so finding it in a written
    // sidecar shows that the card's XMP was merged.
    static constexpr char kCardSidecar[] =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
        "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
        "xmp:Rating=\"4\"/></rdf:RDF></x:xmpmeta>";
    test::TEnvVar zone{"TZ", "UTC"};
    test::TempDir dir;
    std::string src = dir / "card", dst = dir / "dst", ini = dir / "Lumbrel.ini";
    TCameraTable cams;
};

TEST_F(AllFilesTest, EveryCameraFileIsCopiedByteForByteUnderItsOwnTime) {
    const TBatchResult r = Run({.Companions = true, .AllFiles = true});
    EXPECT_EQ(r.Failed, 0) << (r.Failures.empty() ? "" : r.Failures[0].Message);
    EXPECT_EQ(r.Copied, 9);
    EXPECT_EQ(r.FilesCopied, 8);
    EXPECT_EQ(r.CompanionsCopied, 2);
    EXPECT_THAT(r.DatedByFileTime, ElementsAre("IMG_0012.CR2", "MVI_0011.AVI"));
    // Hidden files are no camera's: left, and said.
    EXPECT_THAT(r.LeftBehind, ElementsAre(".DS_Store"));
    std::vector<std::string> expected;
    for (const TCardFile& f : kFiles) {
        expected.push_back(f.copy);
        const std::string copy = dst + "/" + f.copy;
        ASSERT_TRUE(fs::exists(copy)) << f.source;
        // Only the JPEG gets the author written in.
        if (std::string_view(f.source).ends_with(".JPG")) continue;
        EXPECT_EQ(test::ReadFileBytes(copy), test::ReadFileBytes(src + "/" + f.source)) << f.source;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::Listing(dst), expected);
    EXPECT_THAT(BatchSummary(r), HasSubstr("8 archivos de la cámara copiados tal cual"));
    EXPECT_EQ(DatedByFileTimeText(r),
              "2 archivos sin hora de captura legible, nombrados por su fecha de modificación: "
              "IMG_0012.CR2, MVI_0011.AVI");
    // The copy is dated by the capture's instant: the RAW's at its offset.
    EXPECT_EQ(test::MTime(dst + "/20190714_183005.CR2").tv_sec,
              DateTimeToTimeT(EncodeDateTime(2019, 7, 14, 16, 30, 5, 0)));

    if (!test::ExiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
    // exiftool reads the time each name was made from.
    std::vector<std::string> sources;
    for (const TCardFile& f : kFiles)
        if (!f.byFileTime) sources.push_back(src + "/" + f.source);
    const auto answers = test::RunExiftool(sources);
    for (const std::string& path : sources) {
        if (path.ends_with("IMG_0001.CR2") || path.ends_with(".XMP")) continue;
        std::string date;
        for (const char* tag : {":DateTimeOriginal", ":CreateDate"})
            for (const auto& [key, value] : answers.at(path).items())
                if (date.empty() && key.ends_with(tag) &&
                    key.find("Composite") == std::string::npos)
                    date = value.get<std::string>().substr(0, 19);
        ASSERT_EQ(date.size(), 19u) << path;
        const std::string name = date.substr(0, 4) + date.substr(5, 2) + date.substr(8, 2) + "_" +
                                 date.substr(11, 2) + date.substr(14, 2) + date.substr(17, 2);
        const auto it = std::find_if(std::begin(kFiles), std::end(kFiles),
                                     [&](const TCardFile& f) { return path.ends_with(f.source); });
        EXPECT_EQ(std::string(it->copy).substr(0, 15), name) << path;
    }
}

TEST_F(AllFilesTest, OffCopiesNothingButPicturesAndSaysWhatIsLeft) {
    const TBatchResult r = Run({.Companions = true});
    EXPECT_EQ(r.Copied, 1);
    EXPECT_EQ(r.FilesCopied, 0);
    EXPECT_EQ(test::Listing(dst),
              (std::vector<std::string>{"20120503_140546.CR2", "20120503_140546.JPG"}));
    // The 11 rows less the JPEG and its twin leave nine, and .DS_Store makes ten.
    EXPECT_EQ(r.LeftBehind.size(), 10u);
}

TEST_F(AllFilesTest, ASecondImportFindsEveryFileAlreadyThere) {
    const TImportOptions options{.Companions = true, .SkipImported = true, .AllFiles = true};
    ASSERT_EQ(Run(options).Copied, 9);
    const std::vector<std::string> before = test::Listing(dst);
    // A file of the same name but other bytes is no earlier copy.
    test::WriteFileBytes(src + "/MVI_0011.AVI", std::string("RIFF\x10\0\0\0AVI LIST+", 17));
    // The rewrite changed the modification time, which names this file. Setting it back gives
    // 20150607_080910.AVI once more, so the new bytes meet the old copy and get (1).
    SetFileDate(src + "/MVI_0011.AVI", EncodeDateTime(2015, 6, 7, 8, 9, 10, 0));
    const TBatchResult again = Run(options);
    EXPECT_EQ(again.AlreadyImported, 8);
    EXPECT_EQ(again.Copied, 1);
    EXPECT_EQ(test::Listing(dst).size(), before.size() + 1);
    EXPECT_TRUE(fs::exists(dst + "/20150607_080910(1).AVI"));
    EXPECT_TRUE(again.LeftBehind.size() == 1) << again.LeftBehind.size();
}

// Before a batch and in the window's marks: the items found already imported
// are those the batch skips, every camera file compared whole as it copies it.
TEST_F(AllFilesTest, TheItemsFoundImportedAreThoseABatchSkips) {
    const TImportOptions options{.Companions = true, .SkipImported = true, .AllFiles = true};
    ASSERT_EQ(Run(options).Copied, 9);
    const std::vector<std::string> items = ListSourcePictures(src, "*.jpg", options).Items;
    ASSERT_EQ(items.size(), 9u);
    const TBatchSettings s{ini, src, dst, {"Pere Vila", true}};
    EXPECT_EQ(FindImportedItems(s, cams, items, options, "*.jpg"), items);
    // Without every camera file the others are no items: only the JPEG is read as one.
    EXPECT_THAT(FindImportedItems(s, cams, items), ElementsAre("IMG_0001.JPG"));
    // Other bytes under the same name: no earlier copy, for both.
    test::WriteFileBytes(src + "/MVI_0011.AVI", std::string("RIFF\x10\0\0\0AVI LIST+", 17));
    SetFileDate(src + "/MVI_0011.AVI", EncodeDateTime(2015, 6, 7, 8, 9, 10, 0));
    const std::vector<std::string> found = FindImportedItems(s, cams, items, options, "*.jpg");
    EXPECT_EQ(found.size(), 8u);
    EXPECT_EQ(std::find(found.begin(), found.end(), "MVI_0011.AVI"), found.end());
    EXPECT_EQ(Run(options).AlreadyImported, 8);
}

TEST_F(AllFilesTest, SidecarsCarryTheAuthorAndMergeTheCardsOwn) {
    const TBatchResult r =
        Run({.Companions = true, .AllFiles = true, .Sidecars = true}, false, true);
    EXPECT_EQ(r.Failed, 0) << (r.Failures.empty() ? "" : r.Failures[0].Message);
    EXPECT_EQ(r.SidecarsWritten, 8);
    // Every copy, companion and sidecar read back equal: counted per picture.
    EXPECT_EQ(r.Verified, 9);
    EXPECT_EQ(r.NotVerified, 0);
    const std::string raw = test::ReadFileBytes(dst + "/20190714_183005.CR2.xmp");
    EXPECT_THAT(raw, HasSubstr("Pere Vila"));
    EXPECT_THAT(raw, HasSubstr("Original:IMG_0005.CR2"));
    EXPECT_THAT(raw, HasSubstr("2019-07-14T18:30:05.42+02:00"));
    EXPECT_THAT(raw, HasSubstr("Rating")); // the card's XMP, kept
    // The card's sidecar itself is copied as it was.
    EXPECT_EQ(test::ReadFileBytes(dst + "/20190714_183005.XMP"), kCardSidecar);
    // No capture time: none is claimed.
    const std::string avi = test::ReadFileBytes(dst + "/20150607_080910.AVI.xmp");
    EXPECT_THAT(avi, HasSubstr("Original:MVI_0011.AVI"));
    EXPECT_THAT(avi, Not(HasSubstr("DateTimeOriginal")));
    EXPECT_THAT(BatchSummary(r), HasSubstr("8 XMP adjuntos escritos"));
    // The sources are never written.
    EXPECT_EQ(test::ReadFileBytes(src + "/IMG_0005.XMP"), kCardSidecar);

    if (!test::ExiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
    const std::string path = dst + "/20190714_183005.CR2.xmp";
    const auto tags = test::RunExiftool({path}).at(path);
    std::map<std::string, std::string> found;
    for (const auto& [key, value] : tags.items())
        for (const char* name : {"XMP-dc:Creator", "XMP-exif:UserComment",
                                 "XMP-exif:DateTimeOriginal", "XMP-xmp:Rating"})
            if (key.find(name) != std::string::npos) found[name] = value.dump();
    EXPECT_EQ(found["XMP-dc:Creator"], "\"Pere Vila\"") << tags.dump(1);
    EXPECT_EQ(found["XMP-exif:UserComment"], "\"Original:IMG_0005.CR2\"");
    EXPECT_EQ(found["XMP-exif:DateTimeOriginal"], "\"2019:07:14 18:30:05.42+02:00\"");
    EXPECT_EQ(found["XMP-xmp:Rating"], "4");
}

TEST_F(AllFilesTest, ADryRunPlansTheSameNamesAndWritesNothing) {
    const TBatchResult r = Run({.Companions = true, .AllFiles = true, .Sidecars = true}, true);
    EXPECT_EQ(r.Copied, 9);
    EXPECT_EQ(r.SidecarsWritten, 8);
    EXPECT_TRUE(test::Listing(dst).empty());
}

TEST_F(AllFilesTest, ABackupFolderGetsTheSameFilesAndSidecars) {
    const std::string backup = dir / "backup";
    fs::create_directory(backup);
    const TBatchResult r =
        Run({.Companions = true, .AllFiles = true, .Sidecars = true}, false, true, backup);
    EXPECT_EQ(r.Backup.Copied, 9);
    EXPECT_EQ(r.Backup.Failed, 0);
    EXPECT_EQ(r.Backup.Verified, r.Verified);
    // This compares names only; the MOV and its sidecar then serve as samples for the bytes. The
    // sidecar is checked against dst, as the card has none for it.
    EXPECT_EQ(test::Listing(backup), test::Listing(dst));
    EXPECT_EQ(test::ReadFileBytes(backup + "/20200102_030405.MOV"),
              test::ReadFileBytes(src + "/MVI_0008.MOV"));
    EXPECT_EQ(test::ReadFileBytes(backup + "/20200102_030405.MOV.xmp"),
              test::ReadFileBytes(dst + "/20200102_030405.MOV.xmp"));
}

// A sidecar is never an item of its own: the card's NAME.EXT.xmp goes into
// the file's sidecar. A video beside a JPEG that cannot be read is copied as
// a file of its own, not left behind as that JPEG's companion.
TEST_F(AllFilesTest, SidecarsAreNoItemsAndAFailedPicturesCompanionsAre) {
    test::WriteFileBytes(src + "/IMG_0006.NEF.xmp", kCardSidecar);
    test::WriteFileBytes(src + "/IMG_0020.JPG", "no JPEG at all");
    fs::copy_file(test::DataFile("media/camera.mov"), src + "/IMG_0020.MOV");
    const TImportOptions options{
        .Companions = true, .KeepGoing = true, .AllFiles = true, .Sidecars = true};
    const std::vector<std::string> items = ListSourcePictures(src, "*.jpg", options).Items;
    EXPECT_THAT(items, Not(::testing::Contains("IMG_0006.NEF.xmp")));
    EXPECT_THAT(items, Not(::testing::Contains("IMG_0020.MOV")));
    const TBatchResult r = Run(options);
    EXPECT_EQ(r.Failed, 1);
    EXPECT_EQ(r.Copied, 10);
    EXPECT_THAT(test::ReadFileBytes(dst + "/20200229_235959.NEF.xmp"), HasSubstr("Rating"));
    EXPECT_FALSE(fs::exists(dst + "/20200229_235959.NEF.xmp.xmp"));
    EXPECT_EQ(test::ReadFileBytes(dst + "/20200102_030405(1).MOV"),
              test::ReadFileBytes(src + "/IMG_0020.MOV"));
    EXPECT_THAT(r.LeftBehind, ElementsAre(".DS_Store", "IMG_0020.JPG"));
    // Without every camera file, the video stays with its picture's failure.
    fs::remove_all(dst);
    fs::create_directory(dst);
    EXPECT_THAT(Run({.Companions = true, .KeepGoing = true}).LeftBehind,
                ::testing::Contains("IMG_0020.MOV"));
}

// A card sidecar that cannot be merged (damaged, a DOCTYPE, too large, too
// much markup) is copied as it was beside the copy, the sidecar gets the
// values alone, and the report says so.
TEST_F(AllFilesTest, ACardSidecarThatCannotBeMergedIsKeptAsItWas) {
    std::string manyProperties = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                                 "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                                 "<rdf:Description rdf:about=\"\" xmlns:a=\"urn:a\"";
    for (int i = 0; i < 150000; ++i)
        manyProperties += " a:p" + std::to_string(i) + "=\"v\"";
    manyProperties += "/></rdf:RDF></x:xmpmeta>";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"a bad byte", std::string(kCardSidecar).replace(10, 1, "\xFF")},
        {"a control character", std::string(kCardSidecar).replace(10, 1, "\x01")},
        {"a DOCTYPE", "<!DOCTYPE x [<!ENTITY e \"e\">]>" + std::string(kCardSidecar)},
        {"cut", std::string(kCardSidecar).substr(0, 60)},
        {"150 000 properties", manyProperties},
        {"over 4 MB", std::string(kCardSidecar) + std::string(5 << 20, ' ')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dst);
        fs::create_directory(dst);
        test::WriteFileBytes(src + "/IMG_0006.NEF.xmp", c.text);
        const TBatchResult r =
            Run({.Companions = true, .AllFiles = true, .Sidecars = true}, false, true);
        EXPECT_EQ(r.Failed, 0);
        EXPECT_EQ(test::ReadFileBytes(dst + "/20200229_235959.NEF.original.xmp"), c.text);
        const std::string ours = test::ReadFileBytes(dst + "/20200229_235959.NEF.xmp");
        EXPECT_THAT(ours, HasSubstr("Pere Vila"));
        EXPECT_THAT(ours, Not(HasSubstr("urn:a")));
        ASSERT_EQ(r.Warnings.size(), 1u);
        EXPECT_EQ(r.Warnings[0].File, "IMG_0006.NEF");
        EXPECT_EQ(r.Warnings[0].Message,
                  CardSidecarKeptText("IMG_0006.NEF.xmp", "20200229_235959.NEF.original.xmp"));
        EXPECT_THAT(r.LeftBehind, ElementsAre(".DS_Store"));
        // Per picture: the kept card sidecar is read back inside its picture.
        EXPECT_EQ(r.Verified, 9);
        EXPECT_EQ(r.NotVerified, 0);
    }
}

TEST(PlanAnyFile, SaysTheKindAndWhereTheTimeCameFrom) {
    test::TEnvVar zone{"TZ", "UTC"};
    tzset();
    test::TempDir dir;
    const std::string ini = dir / "Lumbrel.ini";
    test::WriteFileBytes(ini, "[opcions]\nnom_a_gravar={yyyy}{mm}{dd}_{hh}{nn}{ss}.jpg\n");
    TCameraTable cams;
    cams.CreateDataSet();
    cams.AppendRecord("AppleiPhone 13 Pro Max", "Anna", "ann");
    const std::string text = dir / "notes.txt";
    test::WriteFileBytes(text, "no picture");
    const TPlanSettings settings{ini, dir.Path().string(), {}};
    const struct {
        std::string path;
        const char* kind;
        const char* source;
        const char* name;
    } cases[] = {
        {test::DataFile("media/apple.mov"), "vídeo", "quicktime", "20220216_125541.mov"},
        {test::DataFile("media/image.heic"), "HEIF", "exif", "20210411_154753.heic"},
        {test::DataFile("samples/Canon_40D.jpg"), "JPEG", "exif", "20080530_155601.jpg"},
    };
    for (const auto& c : cases) {
        const TPlannedFile f = PlanAnyFile(c.path, settings, cams);
        EXPECT_EQ(f.KindText, c.kind) << c.path;
        EXPECT_EQ(f.TimeSourceCode, c.source) << c.path;
        EXPECT_EQ(f.Plan.Name, c.name) << c.path;
        EXPECT_EQ(f.IsPicture, std::string(c.kind) == "JPEG");
    }
    // The table's author for the name and the sidecar of a phone's video.
    EXPECT_EQ(PlanAnyFile(test::DataFile("media/apple.mov"), settings, cams).Plan.Author, "Anna");
    // A file of no kind: refused as a picture, or planned by its time.
    EXPECT_THROW(PlanAnyFile(text, settings, cams), std::exception);
    // The fourth argument is what admits a file of no known kind; the call above, without it,
    // throws on the same path.
    EXPECT_EQ(PlanAnyFile(text, settings, cams, true).KindText, "otro archivo");
}

// A JPEG whose height a DNL marker gives after its scan: the decoder cannot
// check it, so a batch refuses it; with every camera file it still leaves
// the card as a camera file, byte for byte, named and dated by its Exif time,
// with its RAW twin, and a warning says why.
TEST(AllFilesUnchecked, APictureTheDecoderCannotCheckLeavesTheCardAsItIs) {
    const test::TEnvVar zone("TZ", "UTC");
    tzset();
    const test::TempDir dir;
    const std::string src = dir / "card", dst = dir / "dst", ini = dir / "Lumbrel.ini";
    fs::create_directories(src);
    fs::create_directories(dst);
    const std::string picture = test::ReadFileBytes(test::DataFile("cameras/height_in_dnl.jpg"));
    test::WriteFileBytes(src + "/IMG_0001.JPG", picture);
    test::WriteFileBytes(src + "/IMG_0001.CR2", "RAW of shot 1");
    test::WriteFileBytes(ini, "[opcions]\nnom_a_gravar={yyyy}{mm}{dd}_{hh}{nn}{ss}.jpg\n");
    TCameraTable cams;
    cams.CreateDataSet();
    const auto run = [&](const TImportOptions& options) {
        TBatchSettings s{ini, src, dst, {"Pere Vila", true}};
        IBatchObserver observer;
        TBatch batch(
            s, cams,
            [](const std::string& path, std::span<const uint8_t> head) {
                int width = 0, height = 0;
                CheckJpegHeadHeaders(head.data(), head.size(), path, width, height);
            },
            observer);
        batch.SetImportOptions(options, "*.jpg");
        return batch.Run(ListSourcePictures(src, "*.jpg", options).Items);
    };
    const TBatchResult refused = run({.Companions = true, .KeepGoing = true});
    EXPECT_EQ(refused.Failed, 1);
    ASSERT_EQ(refused.Failures.size(), 1u);
    EXPECT_THAT(refused.Failures[0].Message, HasSubstr("DNL"));
    EXPECT_TRUE(test::Listing(dst).empty());

    const TBatchResult r = run({.Companions = true, .KeepGoing = true, .AllFiles = true});
    EXPECT_EQ(r.Failed, 0) << (r.Failures.empty() ? "" : r.Failures[0].Message);
    EXPECT_EQ(r.Copied, 1);
    EXPECT_EQ(r.FilesCopied, 1);
    EXPECT_EQ(r.CompanionsCopied, 1);
    EXPECT_TRUE(r.DatedByFileTime.empty());
    EXPECT_EQ(test::Listing(dst),
              (std::vector<std::string>{"20190607_080910.CR2", "20190607_080910.JPG"}));
    EXPECT_EQ(test::ReadFileBytes(dst + "/20190607_080910.JPG"), picture);
    EXPECT_EQ(test::MTime(dst + "/20190607_080910.JPG").tv_sec,
              DateTimeToTimeT(EncodeDateTime(2019, 6, 7, 8, 9, 10, 0)));
    ASSERT_EQ(r.Warnings.size(), 1u);
    EXPECT_EQ(r.Warnings[0].File, "IMG_0001.JPG");
    EXPECT_EQ(r.Warnings[0].Message,
              "imagen que no se puede comprobar: su altura va en un marcador DNL tras la imagen "
              "(se copió tal cual, sin autor escrito en ella)");
    // Found in the destination as the batch finds it: whole, under its own
    // extension.
    const TBatchSettings s{ini, src, dst, {"Pere Vila", true}};
    const TImportOptions all{.Companions = true, .AllFiles = true};
    EXPECT_EQ(FindImportedItems(s, cams, {"IMG_0001.JPG"}, all, "*.jpg"),
              std::vector<std::string>{"IMG_0001.JPG"});
    EXPECT_EQ(run({.Companions = true, .SkipImported = true, .AllFiles = true}).AlreadyImported, 1);
}

} // namespace
