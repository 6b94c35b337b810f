// What a batch leaves in the source: every file neither copied nor a copy's
// companion, counted and named in the end texts, on a card tree made per test.
#include "organizer/batch.h"
#include "organizer/cardimport.h"
#include "organizer/importoptions.h"
#include "platform/files.h"
#include "platform/newfile.h"
#include "support/card_tree.h"
#include "support/folder_helpers.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace lumbrel;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Gives each test a fresh card, an empty destination and a settings file in a temporary folder, so
// tests may damage or add files freely. The card's 101CANON folder holds one picture that fails to
// copy, IMG_0102.JPG, which the expected counts below rely on.
class LeftBehindTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::MakeCard(card);
        // Files no picture takes along: a RAW-only shot and a phone's HEIC.
        test::WriteFileBytes(dcim101 + "/IMG_0104.CR2", "RAW only");
        test::WriteFileBytes(dcim101 + "/IMG_0105.HEIC", "a phone's picture");
        fs::create_directory(dst);
        test::WriteFileBytes(ini,
                             std::string("[opcions]\nnom_a_gravar=") + test::kCardTemplate + "\n");
        cams.CreateDataSet();
    }
    // Lists the source and runs the batch with the same options, as both depend on them: the
    // listing decides which files are items, the batch which companions go along. Source and
    // target are free, so a test can make them the same folder.
    TBatchResult Run(const std::string& source, const std::string& target,
                     const TImportOptions& options, bool dryRun = false) {
        TBatchSettings s{ini, source, target, {"Pere Vila", true}};
        s.DryRun = dryRun;
        IBatchObserver observer;
        TBatch batch(s, cams, {}, observer);
        batch.SetImportOptions(options, "*.jpg");
        return batch.Run(ListSourcePictures(source, "*.jpg", options).Items);
    }

    test::TempDir dir;
    // Members are initialised in the order they are declared: dir must stay before the paths built
    // from it, and card before the two folders below.
    std::string card = dir / "card", dst = dir / "dst", ini = dir / "Lumbrel.ini";
    std::string dcim100 = card + "/DCIM/100CANON", dcim101 = card + "/DCIM/101CANON";
    TCameraTable cams;
};

// The result names every file left, relative to the source and in order, while the text names only
// those that did not fail. In the first case four files stay, but IMG_0102.JPG is only counted, as
// "1 con error", and three names follow. KeepGoing lets the batch go on past that picture.
TEST_F(LeftBehindTest, FilesNeitherCopiedNorCompanionsAreLeftBehind) {
    const struct {
        const char* what;
        std::string source;
        TImportOptions options;
        std::vector<std::string> left;
        const char* text;
    } cases[] = {
        {"one folder, companions go along",
         dcim101,
         {.Companions = true, .KeepGoing = true},
         {"IMG_0102.JPG", "IMG_0104.CR2", "IMG_0105.HEIC", "MVI_0103.MOV"},
         "Quedan sin copiar en el origen: 4 archivos (1 con error): IMG_0104.CR2, "
         "IMG_0105.HEIC, MVI_0103.MOV"},
        {"one folder, the RAW twin stays",
         dcim101,
         {.KeepGoing = true},
         {"IMG_0101.CR2", "IMG_0102.JPG", "IMG_0104.CR2", "IMG_0105.HEIC", "MVI_0103.MOV"},
         "Quedan sin copiar en el origen: 5 archivos (1 con error): IMG_0101.CR2, "
         "IMG_0104.CR2, IMG_0105.HEIC, MVI_0103.MOV"},
        {"the tree; the hidden folder is not walked",
         card,
         {.Recursive = true, .Companions = true, .KeepGoing = true},
         {"DCIM/101CANON/IMG_0102.JPG", "DCIM/101CANON/IMG_0104.CR2", "DCIM/101CANON/IMG_0105.HEIC",
          "DCIM/101CANON/MVI_0103.MOV"},
         "Quedan sin copiar en el origen: 4 archivos (1 con error): DCIM/101CANON/IMG_0104.CR2, "
         "DCIM/101CANON/IMG_0105.HEIC, DCIM/101CANON/MVI_0103.MOV"},
        {"the card's root without subfolders holds nothing itself", card, {}, {}, ""},
        {"no companions: the RAW twins and the sidecar",
         dcim100,
         {},
         {"IMG_0001.CR2", "IMG_0001.XMP", "IMG_0002.CR2"},
         "Quedan sin copiar en el origen: 3 archivos: IMG_0001.CR2, IMG_0001.XMP, "
         "IMG_0002.CR2"},
        {"all copied: nothing left, no line", dcim100, {.Companions = true}, {}, ""},
    };
    for (const auto& c : cases) {
        // Copies of the case before would otherwise still be in the destination and change what
        // this one finds there.
        fs::remove_all(dst);
        fs::create_directory(dst);
        const TBatchResult r = Run(c.source, dst, c.options);
        // The matcher checks the order as well as the names.
        EXPECT_THAT(r.LeftBehind, ElementsAreArray(c.left)) << c.what;
        EXPECT_EQ(LeftBehindText(r, false), c.text) << c.what;
    }
}

// A dry run must foresee the same list as a real one without writing anything, and its text uses
// the conditional. With companions taken along, nothing would stay.
TEST_F(LeftBehindTest, ADryRunSaysWhatWouldStay) {
    const TBatchResult r = Run(dcim100, dst, {}, true);
    EXPECT_THAT(test::Listing(dst), IsEmpty());
    EXPECT_THAT(r.LeftBehind, ElementsAre("IMG_0001.CR2", "IMG_0001.XMP", "IMG_0002.CR2"));
    EXPECT_EQ(LeftBehindText(r, true), "Quedarían sin copiar en el origen: 3 archivos: "
                                       "IMG_0001.CR2, IMG_0001.XMP, IMG_0002.CR2");
    EXPECT_THAT(Run(dcim100, dst, {.Companions = true}, true).LeftBehind, IsEmpty());
}

// A picture skipped as already imported counts as dealt with, and so do its companions, provided
// their copies stand whole beside the earlier one.
TEST_F(LeftBehindTest, PicturesImportedBeforeAndTheirCompanionsAreNotLeft) {
    const TImportOptions options{.Companions = true, .SkipImported = true};
    Run(dcim100, dst, options);
    const TBatchResult again = Run(dcim100, dst, options);
    EXPECT_EQ(again.AlreadyImported, 2);
    EXPECT_THAT(again.LeftBehind, IsEmpty());
    // A companion whose copy is not beside the earlier copy (or not whole) is.
    fs::remove(dst + "/" + test::kCardName2 + ".CR2");
    // The third run names both companions and not their pictures: one copy is gone and the other
    // has different bytes. As their pictures are skipped, the companions are not copied again but
    // reported.
    test::WriteFileBytes(dst + "/" + test::kCardName1 + ".XMP", "cut");
    EXPECT_THAT(Run(dcim100, dst, options).LeftBehind, ElementsAre("IMG_0001.XMP", "IMG_0002.CR2"));
}

// The source is also the destination: the batch's own copies, its lock and
// temporary files are no file of the card; every other file counts, hidden
// ones too.
TEST_F(LeftBehindTest, OwnCopiesLockAndTemporaryFilesAreNotLeftHiddenFilesAre) {
    test::WriteFileBytes(dcim100 + "/.DS_Store", "clutter");
    test::WriteFileBytes(dcim100 + "/.lumbrel-1700000000-abc123.tmp", "half a copy");
    test::WriteFileBytes(dcim100 + "/" + TFolderLock::kFileName, "");
    // Makes sure the name made up above still has the form of a temporary file. If that form
    // changed, this line would fail and point to the cause.
    ASSERT_TRUE(IsNewFileTemporaryName(".lumbrel-1700000000-abc123.tmp"));
    const TBatchResult r = Run(dcim100, dcim100, {.SkipImported = true});
    // The two new pictures now lie in the folder being examined, yet they must be missing from the
    // list below.
    EXPECT_EQ(r.Copied, 2);
    EXPECT_THAT(r.LeftBehind,
                ElementsAre(".DS_Store", "IMG_0001.CR2", "IMG_0001.XMP", "IMG_0002.CR2"));
}

// Works on a result filled in by hand, without a card or a batch, so the limits of the text can be
// tried one by one.
TEST(LeftBehindText, CountsEveryFileNamesAFewShowsControlCharacters) {
    TBatchResult r;
    EXPECT_EQ(LeftBehindText(r, false), "");
    r.LeftBehind = {"MVI_0099.MOV"};
    EXPECT_EQ(LeftBehindText(r, false), "Quedan sin copiar en el origen: 1 archivo: MVI_0099.MOV");
    // Seven files, one of them failed, leave six to name: five are shown and "..." stands for the
    // sixth. The escape character is written out as \x1B, since raw in a terminal it would start a
    // command that clears the screen.
    r.LeftBehind = {"a\x1b[2J.MOV", "b.CR2", "bad.JPG", "c.CR2", "d.CR2", "e.CR2", "f.CR2"};
    r.Failures = {{"bad.JPG", "error"}};
    EXPECT_EQ(LeftBehindText(r, false),
              "Quedan sin copiar en el origen: 7 archivos (1 con error): a\\x1B[2J.MOV, b.CR2, "
              "c.CR2, d.CR2, e.CR2, ...");
    // A limit of 0 gives the count alone, without colon, names or dots.
    EXPECT_EQ(LeftBehindText(r, false, 0),
              "Quedan sin copiar en el origen: 7 archivos (1 con error)");
    // The list has no limit and puts one name on each line. It leaves out failed pictures and
    // writes control characters out, as the text does.
    EXPECT_EQ(LeftBehindList(r), "a\\x1B[2J.MOV\nb.CR2\nc.CR2\nd.CR2\ne.CR2\nf.CR2\n");
    // Exactly as many as are shown: no "...".
    r.LeftBehind.pop_back();
    // Without f.CR2 six files are left and five can be named, just the limit.
    EXPECT_EQ(LeftBehindText(r, false), "Quedan sin copiar en el origen: 6 archivos (1 con "
                                        "error): a\\x1B[2J.MOV, b.CR2, c.CR2, d.CR2, e.CR2");
    // Only failed pictures are left: their own list tells them.
    r.LeftBehind = {"bad.JPG"};
    EXPECT_EQ(LeftBehindText(r, false), "");
    EXPECT_EQ(LeftBehindList(r), "");
}

// Links on the card that lead out of it are never followed: not as a
// picture's companion, not as a camera file, not as a card's sidecar merged
// into ours; each is named among the files left.
TEST_F(LeftBehindTest, LinksOutOfTheCardAreNotFollowedAndAreNamed) {
    // The target lies outside the card, and its contents serve as a marker: "root:x" in any
    // written file would show that a link had been followed.
    const std::string secret = dir / "passwd", bak = dir / "bak";
    test::WriteFileBytes(secret, "root:x:0:0:root:/root:/bin/sh\n");
    fs::create_directory(bak);
    fs::create_symlink(secret, dcim101 + "/IMG_0101.xmp");
    fs::create_symlink(secret, dcim101 + "/MVI_0106.MOV");
    fs::create_symlink(secret, dcim101 + "/IMG_0104.CR2.xmp");
    // Each link needs the option that would make it matter: Companions for the .xmp beside
    // IMG_0101, AllFiles for the MOV, Sidecars for the .xmp of the CR2. With one of them off, its
    // link would be left alone for another reason and the test would prove less.
    const TImportOptions options{
        .Companions = true, .KeepGoing = true, .AllFiles = true, .Sidecars = true};
    // Built here instead of through Run because a backup folder is needed too: the batch writes to
    // both places, and both are searched.
    TBatchSettings s{ini, dcim101, dst, {"Pere Vila", true}};
    s.BackupFolder = bak;
    IBatchObserver observer;
    TBatch batch(s, cams, {}, observer);
    batch.SetImportOptions(options, "*.jpg");
    const TBatchResult r = batch.Run(ListSourcePictures(dcim101, "*.jpg", options).Items);
    // Also makes sure that the search below has files to read; with nothing copied it would pass
    // without checking anything.
    EXPECT_EQ(r.Copied, 4); // IMG_0101.JPG, IMG_0104.CR2, IMG_0105.HEIC, MVI_0103.MOV
    for (const std::string& folder : {dst, bak})
        for (const auto& e : fs::recursive_directory_iterator(folder))
            EXPECT_EQ(test::ReadFileBytes(e.path().string()).find("root:x"), std::string::npos)
                << e.path();
    // The three links are reported beside IMG_0102.JPG, which is there because it failed and not
    // because of a link.
    EXPECT_THAT(r.LeftBehind,
                ElementsAre("IMG_0101.xmp", "IMG_0102.JPG", "IMG_0104.CR2.xmp", "MVI_0106.MOV"));
}

} // namespace
