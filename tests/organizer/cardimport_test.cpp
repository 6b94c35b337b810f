// Importing a camera card: subfolders, companion files, pictures already
// imported and going on past a bad picture, on a card tree made per test.
#include "organizer/batch.h"
#include "organizer/cardimport.h"
#include "organizer/importoptions.h"
#include "platform/dirlist.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "support/card_tree.h"
#include "support/folder_helpers.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

using namespace lumbrel;
namespace fs = std::filesystem;
using test::Listing;
using test::MTime;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

class TFailures : public IBatchObserver {
public:
    std::vector<std::string> failed, imported;
    void Failed(const std::string& source, const std::string& message) override {
        failed.push_back(ExtractFileName(source) + ": " + message);
    }
    void AlreadyImported(const std::string& source, const std::string& copy) override {
        imported.push_back(ExtractFileName(source) + " = " + ExtractFileName(copy));
    }
};

class CardImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::MakeCard(card);
        fs::create_directory(dst);
        test::WriteFileBytes(ini,
                             std::string("[opcions]\nnom_a_gravar=") + test::kCardTemplate + "\n");
        cams.CreateDataSet();
    }
    TBatchResult Run(const std::string& source, const TImportOptions& options) {
        TBatchSettings s{ini, source, dst, {"Pere Vila", true}};
        TBatch batch(s, cams, {}, observer);
        batch.SetImportOptions(options, "*.jpg");
        return batch.Run(ListSourcePictures(source, "*.jpg", options).Items);
    }
    std::string Dst(const std::string& name) const { return dst + "/" + name; }

    test::TempDir dir;
    std::string card = dir / "card", dst = dir / "dst", ini = dir / "Lumbrel.ini";
    std::string dcim100 = card + "/DCIM/100CANON", dcim101 = card + "/DCIM/101CANON";
    TCameraTable cams;
    TFailures observer;
};

std::string J(const char* stem, const char* ext = ".JPG") {
    return std::string(stem) + ext;
}

// ---- the source list ----------------------------------------------------------

TEST_F(CardImportTest, ListingOfOneFolderOrOfTheTree) {
    const TSourceListing flat = ListSourcePictures(dcim100, "*.jpg", {});
    EXPECT_THAT(flat.Items, ElementsAre("IMG_0001.JPG", "IMG_0002.JPG"));
    EXPECT_EQ(flat.NotListed, 3); // two RAW files and the sidecar
    EXPECT_EQ(ListSourcePictures(dcim100, "*.jpg", {.Companions = true}).NotListed, 0);

    // The card root holds no picture itself; the hidden folder stays out.
    EXPECT_THAT(ListSourcePictures(card, "*.jpg", {}).Items, IsEmpty());
    const TSourceListing tree = ListSourcePictures(card, "*.jpg", {.Recursive = true});
    EXPECT_THAT(tree.Items,
                ElementsAre("DCIM/100CANON/IMG_0001.JPG", "DCIM/100CANON/IMG_0002.JPG",
                            "DCIM/101CANON/IMG_0101.JPG", "DCIM/101CANON/IMG_0102.JPG"));
    EXPECT_EQ(tree.NotListed, 5);
    // Only the lone video is left behind when companions go with their pictures.
    EXPECT_EQ(ListSourcePictures(card, "*.jpg", {.Recursive = true, .Companions = true}).NotListed,
              1);
}

TEST_F(CardImportTest, TreeIsSortedWithoutCaseAndLinksNeverLeaveOrLoop) {
    fs::create_directories(card + "/dcim/099canon");
    test::WriteFileBytes(card + "/a.jpg", "x");
    test::WriteFileBytes(card + "/dcim/099canon/b.jpg", "x");
    // A link back up (a loop), a link to a folder inside (followed once), and
    // a link out of the card (never followed).
    fs::create_directory_symlink("..", dcim100 + "/up");
    fs::create_directory_symlink(dcim101, card + "/alias");
    fs::create_directories(dir / "outside");
    test::WriteFileBytes(dir / "outside/secret.jpg", "x");
    fs::create_directory_symlink(dir / "outside", card + "/out");

    const auto items = ListSourcePictures(card, "*.jpg", {.Recursive = true}).Items;
    EXPECT_EQ(items.front(), "a.jpg");
    EXPECT_EQ(std::count_if(items.begin(), items.end(),
                            [](const std::string& i) { return i.find("IMG_0101.JPG") != i.npos; }),
              1);
    EXPECT_EQ(std::count_if(items.begin(), items.end(),
                            [](const std::string& i) { return i.find("secret") != i.npos; }),
              0);
    EXPECT_TRUE(std::is_sorted(items.begin(), items.end(), [](const auto& x, const auto& y) {
        return CompareTextNoCase(x, y) < 0;
    }));
    EXPECT_EQ(items.size(), 6u) << ::testing::PrintToString(items);
}

// ---- each option alone ----------------------------------------------------------

TEST_F(CardImportTest, RecursiveAloneCopiesTheTreeAndStopsAtTheDamagedPicture) {
    EXPECT_THROW(Run(card, {.Recursive = true}), Exception);
    EXPECT_THAT(Listing(dst),
                ElementsAre(J(test::kCardName2), J(test::kCardName1), J(test::kCardName101)));
}

TEST_F(CardImportTest, CompanionsAloneGoWithTheirPictureUnderItsNameAndNumber) {
    const TBatchResult r = Run(dcim100, {.Companions = true});
    EXPECT_EQ(r.Copied, 2);
    EXPECT_EQ(r.Numbered, 1);
    EXPECT_THAT(Listing(dst), ElementsAre(J(test::kCardName2, ".CR2"), J(test::kCardName2),
                                          J(test::kCardName1, ".CR2"), J(test::kCardName1),
                                          J(test::kCardName1, ".XMP")));
    for (const auto& [source, copy] : {std::pair{"IMG_0001.CR2", J(test::kCardName1, ".CR2")},
                                       std::pair{"IMG_0001.XMP", J(test::kCardName1, ".XMP")},
                                       std::pair{"IMG_0002.CR2", J(test::kCardName2, ".CR2")}}) {
        EXPECT_EQ(test::ReadFileBytes(Dst(copy)), test::ReadFileBytes(dcim100 + "/" + source));
        // Dated like its picture.
        const std::string picture = ChangeFileExt(Dst(copy), ".JPG");
        EXPECT_EQ(MTime(Dst(copy)).tv_sec, MTime(picture).tv_sec) << copy;
    }
}

TEST_F(CardImportTest, CompanionNameTakenInTheDestinationNumbersThePair) {
    test::WriteFileBytes(Dst(J(test::kCardName1, ".CR2")), "someone else's RAW");
    Run(dcim100, {.Companions = true});
    // The picture's own name was free, but not its twin's: both take (1).
    EXPECT_EQ(test::ReadFileBytes(Dst(J(test::kCardName1, ".CR2"))), "someone else's RAW");
    EXPECT_EQ(test::ReadFileBytes(Dst(J(test::kCardName2, ".CR2"))), "RAW of shot 1");
    EXPECT_EQ(test::ReadFileBytes(Dst("20120503_140546_Pere(2).CR2")), "RAW of shot 2");
    EXPECT_FALSE(fs::exists(Dst(J(test::kCardName1))));
}

// Another batch takes a companion's name between the batch's look and its
// publishing: the seam names that file first.
std::string gIntruder; // full path to take before the first publish under its name
int TakeFirst(const char* name, int (*publish)()) {
    if (!gIntruder.empty() && ExtractFileName(gIntruder) == name) {
        test::WriteFileBytes(gIntruder, "another batch's file");
        gIntruder.clear();
    }
    return publish();
}
thread_local int gFd, gDirFd;
thread_local const char *gFrom, *gName;
int IntrudingLink(int fd, int dirFd, const char* name) {
    gFd = fd, gDirFd = dirFd, gName = name;
    return TakeFirst(name, [] { return RealNewFileCalls().LinkUnnamed(gFd, gDirFd, gName); });
}
int IntrudingRename(int dirFd, const char* from, const char* to) {
    gDirFd = dirFd, gFrom = from, gName = to;
    return TakeFirst(to, [] { return RealNewFileCalls().RenameNoReplace(gDirFd, gFrom, gName); });
}
const TNewFileCalls kIntruding{RealNewFileCalls().OpenUnnamed, IntrudingLink, IntrudingRename};

TEST_F(CardImportTest, CompanionNameTakenAtPublishingMovesTheWholeSet) {
    gIntruder = Dst(J(test::kCardName1, ".XMP"));
    TBatchSettings s{ini, dcim100, dst, {"Pere Vila", true}};
    s.NewFileCalls = &kIntruding;
    TBatch batch(s, cams, {}, observer);
    batch.SetImportOptions({.Companions = true}, "*.jpg");
    const TBatchResult r = batch.Run(ListSourcePictures(dcim100, "*.jpg", {}).Items);
    EXPECT_EQ(r.Failed, 0);
    EXPECT_EQ(r.Copied, 2);
    // The intruder keeps its name; shot 1's set moved to (1) whole; shot 2
    // found its own names free again.
    EXPECT_EQ(test::ReadFileBytes(Dst(J(test::kCardName1, ".XMP"))), "another batch's file");
    EXPECT_THAT(Listing(dst), ElementsAre(J(test::kCardName2, ".CR2"), J(test::kCardName2),
                                          J(test::kCardName2, ".XMP"), J(test::kCardName1, ".CR2"),
                                          J(test::kCardName1), J(test::kCardName1, ".XMP")));
    EXPECT_EQ(test::ReadFileBytes(Dst(J(test::kCardName2, ".CR2"))), "RAW of shot 1");
    EXPECT_EQ(test::ReadFileBytes(Dst(J(test::kCardName2, ".XMP"))),
              "<x:xmpmeta>sidecar 1</x:xmpmeta>");
    EXPECT_EQ(test::ReadFileBytes(Dst(J(test::kCardName1, ".CR2"))), "RAW of shot 2");
}

TEST_F(CardImportTest, ASetThatCannotBeNamedFailsItsPictureAndLeavesNothing) {
    const TFolder folder(dst);
    // A name that is no name at all: an error, not a taken name.
    TNewFile picture(folder);
    std::vector<std::unique_ptr<TNewFile>> copies;
    copies.push_back(std::make_unique<TNewFile>(folder));
    copies.push_back(std::make_unique<TNewFile>(folder));
    const std::vector<std::string> companions{dcim100 + "/IMG_0001.XMP", dcim100 + "/IMG_0001.CR2"};
    fs::create_directory(Dst("p.CR2"));
    test::WriteFileBytes(Dst("p.CR2/inside"), "a folder that is not empty");
    try {
        PublishSet(picture, copies, companions, Dst("p.JPG"), [&]() -> std::string {
            throw EInOutError(TErrorKind::NoFreeName, {Dst("p.JPG")});
        });
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_THAT(e.what(), HasSubstr("p.JPG"));
    }
    EXPECT_THAT(Listing(dst), ElementsAre("p.CR2"));
}

TEST_F(CardImportTest, TwoSkippingBatchesTakeTurnsOnADestination) {
    TFolder folder(dst);
    {
        // Another batch holds the destination: this one waits, says so, and
        // may be cancelled while it waits.
        TFolderLock other(folder, [] { return true; });
        EXPECT_TRUE(fs::exists(Dst(TFolderLock::kFileName)));
        class TWaiting : public IBatchObserver {
        public:
            std::vector<std::string> texts;
            void Status(const std::string& text) override { texts.push_back(text); }
            bool CancelRequested() override { return !texts.empty(); }
        } waiting;
        TBatch batch({ini, dcim100, dst, {"Pere Vila", true}}, cams, {}, waiting);
        batch.SetImportOptions({.SkipImported = true}, "*.jpg");
        const TBatchResult r = batch.Run(ListSourcePictures(dcim100, "*.jpg", {}).Items);
        EXPECT_TRUE(r.Cancelled);
        EXPECT_EQ(r.Copied, 0);
        EXPECT_THAT(waiting.texts,
                    ElementsAre("La carpeta destino está en uso: esperando a otro proceso..."));
    }
    // Released: the lock file is gone, and a batch runs at once and leaves none.
    EXPECT_FALSE(fs::exists(Dst(TFolderLock::kFileName)));
    EXPECT_EQ(Run(dcim100, {.SkipImported = true}).Copied, 2);
    EXPECT_FALSE(fs::exists(Dst(TFolderLock::kFileName)));
    // One left by a killed batch is harmless: locked, removed, never listed.
    test::WriteFileBytes(Dst(TFolderLock::kFileName), "");
    test::WriteFileBytes(dcim100 + "/" + TFolderLock::kFileName, "");
    EXPECT_EQ(Run(dcim100, {.SkipImported = true}).AlreadyImported, 2);
    EXPECT_FALSE(fs::exists(Dst(TFolderLock::kFileName)));
    EXPECT_THAT(ListSourcePictures(dcim100, "*", {}).Items,
                Not(::testing::Contains(TFolderLock::kFileName)));
}

TEST_F(CardImportTest, SkipImportedFindsCopiesMadeEarlierInTheSameBatch) {
    // Two listings of one picture, and a different picture of the same size
    // under the name first: each destination file is read once.
    test::WriteFileBytes(dcim100 + "/IMG_0003.JPG", test::ReadFileBytes(dcim100 + "/IMG_0001.JPG"));
    std::string other = test::ReadFileBytes(dcim100 + "/IMG_0001.JPG");
    other[other.size() - 3] = static_cast<char>(other[other.size() - 3] ^ 1);
    test::WriteFileBytes(Dst(J(test::kCardName1)), other);
    const TBatchResult r = Run(dcim100, {.SkipImported = true});
    EXPECT_EQ(r.Copied, 2);
    EXPECT_EQ(r.AlreadyImported, 1);
    EXPECT_THAT(observer.imported, ElementsAre("IMG_0003.JPG = " + J(test::kCardName2)));
}

TEST_F(CardImportTest, AFailedFlushIsTheBatchsOwnErrorAfterTheFailuresAndCounts) {
    TBatchSettings s{ini, dcim101, dst, {"Pere Vila", true}};
    s.Flush = [](const TFolder& folder) {
        EInOutError e(TErrorKind::FlushFailed, {folder.Path()});
        e.SetSystemReason(ENOTCONN);
        throw e;
    };
    TBatch batch(s, cams, {}, observer);
    batch.SetImportOptions({.KeepGoing = true}, "*.jpg");
    const TBatchResult r = batch.Run(ListSourcePictures(dcim101, "*.jpg", {}).Items);
    EXPECT_EQ(r.Copied, 1);
    EXPECT_EQ(r.Failed, 1);
    EXPECT_THAT(FailureList(r), HasSubstr("IMG_0102.JPG: "));
    EXPECT_THAT(r.FlushFailure, HasSubstr("No se pudo guardar en el disco \"" + dst + "\""));
    EXPECT_THAT(r.FlushFailure, Not(HasSubstr("IMG_01")));
    EXPECT_THAT(FlushFailureText(r), HasSubstr("no está confirmada en el disco"));
    EXPECT_EQ(FlushFailureText({}), "");

    // A batch that stops at a picture raises that picture's error; the
    // failed flush is still told.
    TBatch stopping(s, cams, {}, observer);
    EXPECT_THROW(stopping.Run(ListSourcePictures(dcim101, "*.jpg", {}).Items), Exception);
    EXPECT_THAT(stopping.LastResult().FlushFailure, HasSubstr("No se pudo guardar en el disco"));
}

TEST_F(CardImportTest, FailureListShowsControlCharactersOfNames) {
    TBatchResult r;
    r.Failures.push_back({"x\x1b[2J\x1b]0;PWNED\a.jpg", "Cannot open file \"x\n\""});
    EXPECT_EQ(FailureList(r), "x\\x1B[2J\\x1B]0;PWNED\\x07.jpg: Cannot open file \"x\\x0A\"\n");
}

TEST_F(CardImportTest, SkipImportedAloneCopiesNothingTheSecondTime) {
    const TImportOptions skip{.SkipImported = true};
    const TBatchResult first = Run(dcim100, skip);
    EXPECT_EQ(first.Copied, 2);
    const auto before = Listing(dst);
    const TBatchResult second = Run(dcim100, skip);
    EXPECT_EQ(second.Copied, 0);
    EXPECT_EQ(second.AlreadyImported, 2);
    EXPECT_EQ(Listing(dst), before);
    // The second shot of the same second is found under its numbered name.
    EXPECT_THAT(observer.imported, ElementsAre("IMG_0001.JPG = " + J(test::kCardName1),
                                               "IMG_0002.JPG = " + J(test::kCardName2)));
    // Without the option a second run numbers every picture again.
    EXPECT_EQ(Run(dcim100, {}).Copied, 2);
}

TEST_F(CardImportTest, SkipImportedComparesTheImageDataNotTheName) {
    // Another picture under the first's target name is not this one's copy.
    fs::copy_file(dcim100 + "/IMG_0002.JPG", Dst(J(test::kCardName1)));
    const TBatchResult r = Run(dcim100, {.SkipImported = true});
    EXPECT_EQ(r.AlreadyImported, 1); // IMG_0002
    EXPECT_EQ(r.Copied, 1);
    EXPECT_EQ(r.Numbered, 1);
    EXPECT_THAT(observer.imported, ElementsAre("IMG_0002.JPG = " + J(test::kCardName1)));
}

TEST_F(CardImportTest, KeepGoingAloneNamesTheBadPictureAndCopiesTheRest) {
    const TBatchResult r = Run(dcim101, {.KeepGoing = true});
    EXPECT_EQ(r.Copied, 1);
    EXPECT_EQ(r.Failed, 1);
    ASSERT_EQ(r.Failures.size(), 1u);
    EXPECT_EQ(r.Failures[0].File, "IMG_0102.JPG");
    EXPECT_FALSE(r.Failures[0].Message.empty());
    EXPECT_THAT(observer.failed, ElementsAre(HasSubstr("IMG_0102.JPG: ")));
    // Neither the damaged picture nor the lone video leaves a file.
    EXPECT_THAT(Listing(dst), ElementsAre(J(test::kCardName101)));
    EXPECT_THAT(FailureList(r), HasSubstr("IMG_0102.JPG: "));
    EXPECT_EQ(BatchSummary(r), "1 copiada (0 con número añadido), 0 acompañantes copiados, "
                               "0 ya importadas (no copiadas de nuevo), 1 con error");
}

TEST_F(CardImportTest, WithoutKeepGoingTheBatchEndsAtTheBadPicture) {
    test::WriteFileBytes(dcim101 + "/IMG_0103.JPG",
                         test::ReadFileBytes(dcim101 + "/IMG_0101.JPG") + "other");
    EXPECT_THROW(Run(dcim101, {}), Exception);
    EXPECT_THAT(Listing(dst), ElementsAre(J(test::kCardName101)));
}

// ---- all four ---------------------------------------------------------------------

TEST_F(CardImportTest, AllFourImportTheCardOnceAndNameTheBadPicture) {
    const TImportOptions all{true, true, true, true};
    const TBatchResult first = Run(card, all);
    EXPECT_EQ(first.Copied, 3);
    EXPECT_EQ(first.Numbered, 1);
    EXPECT_EQ(first.Failed, 1);
    ASSERT_EQ(first.Failures.size(), 1u);
    EXPECT_EQ(first.Failures[0].File, "DCIM/101CANON/IMG_0102.JPG");
    EXPECT_THAT(Listing(dst), ElementsAre(J(test::kCardName2, ".CR2"), J(test::kCardName2),
                                          J(test::kCardName1, ".CR2"), J(test::kCardName1),
                                          J(test::kCardName1, ".XMP"),
                                          J(test::kCardName101, ".CR2"), J(test::kCardName101)));
    EXPECT_EQ(test::ReadFileBytes(Dst(J(test::kCardName101, ".CR2"))), "RAW of shot 101");

    const auto before = Listing(dst);
    const TBatchResult second = Run(card, all);
    EXPECT_EQ(second.Copied, 0);
    EXPECT_EQ(second.AlreadyImported, 3);
    EXPECT_EQ(second.Failed, 1);
    EXPECT_EQ(Listing(dst), before);
}

// ---- the settings keys ------------------------------------------------------------

TEST_F(CardImportTest, OptionsAreOffUntilSetAndRoundTripThroughTheSettings) {
    EXPECT_EQ(ReadImportOptions(ini), TImportOptions{});
    EXPECT_EQ(ReadImportOptions(dir / "missing.ini"), TImportOptions{});
    const TImportOptions some{.Recursive = true, .SkipImported = true};
    WriteImportOptions(ini, some);
    EXPECT_EQ(ReadImportOptions(ini), some);
    EXPECT_THAT(test::ReadFileBytes(ini), HasSubstr("Subcarpetes=1"));
    // Only what changed is written.
    EXPECT_THAT(test::ReadFileBytes(ini), Not(HasSubstr("Acompanyants")));
    WriteImportOptions(ini, {});
    EXPECT_THAT(test::ReadFileBytes(ini), HasSubstr("Subcarpetes=0"));
    EXPECT_EQ(ReadImportOptions(ini), TImportOptions{});
    // The template is untouched.
    EXPECT_THAT(test::ReadFileBytes(ini), HasSubstr(test::kCardTemplate));
    test::WriteFileBytes(ini, "[opcions]\nsubcarpetes=Yes\nSeguirSiFalla=2\n");
    EXPECT_EQ(ReadImportOptions(ini), TImportOptions{.Recursive = true});
}

} // namespace

namespace {

// A card's root lists nothing; the search below finds its pictures, skips
// hidden folders, and never walks the root's tree.
TEST_F(CardImportTest, PicturesBelowAFolderThatListsNone) {
    EXPECT_TRUE(HasPicturesBelow(card, "*.jpg"));
    EXPECT_TRUE(HasPicturesBelow(card + "/DCIM", "*.JPG"));
    // Its own files do not count: only what a plain listing misses.
    EXPECT_FALSE(HasPicturesBelow(dcim100, "*.jpg"));
    EXPECT_FALSE(HasPicturesBelow(card, "*.png"));
    // Only the hidden folder holds one.
    const std::string hidden = dir / "hidden";
    fs::create_directories(hidden + "/.cache/x");
    test::WriteFileBytes(hidden + "/.cache/x/a.jpg", "x");
    EXPECT_FALSE(HasPicturesBelow(hidden, "*.jpg"));
    EXPECT_FALSE(HasPicturesBelow("", "*"));
    EXPECT_FALSE(HasPicturesBelow("/", "*"));
    EXPECT_FALSE(HasPicturesBelow(dir / "missing", "*"));
}

// The destination list: the folder's files, then those of the folders below
// as relative paths, the newest folder first.
TEST_F(CardImportTest, DestinationListShowsTheFoldersBelowNewestFirst) {
    for (const char* rel : {"b.jpg", "A.jpg", "2008/05/x.jpg", "2008/05/w.jpg", "2008/03/y.jpg",
                            "2009/01/z.JPG", "2009/01/notes.txt", ".hidden/h.jpg"}) {
        fs::create_directories(fs::path(Dst(rel)).parent_path());
        test::WriteFileBytes(Dst(rel), "x");
    }
    EXPECT_EQ(ListDestinationPictures(dst, "*.jpg"),
              (std::vector<std::string>{"A.jpg", "b.jpg", "2009/01/z.JPG", "2008/05/w.jpg",
                                        "2008/05/x.jpg", "2008/03/y.jpg"}));
}

// Before a batch without "skip imported": which listed pictures already have
// their copy in the destination, as that option would find them.
TEST_F(CardImportTest, ImportedItemsAreFoundBeforeTheBatch) {
    const std::vector<std::string> items =
        ListSourcePictures(card, "*.jpg", {.Recursive = true}).Items;
    const TBatchSettings s{ini, card, dst, {"Pere Vila", true}};
    // An empty destination is not searched.
    EXPECT_TRUE(FindImportedItems(s, cams, items).empty());
    Run(dcim100, {});
    EXPECT_EQ(
        FindImportedItems(s, cams, items),
        (std::vector<std::string>{"DCIM/100CANON/IMG_0001.JPG", "DCIM/100CANON/IMG_0002.JPG"}));
    // Another picture at the name is no copy.
    fs::remove(Dst(J(test::kCardName2)));
    test::WriteFileBytes(Dst(J(test::kCardName2)), "other");
    EXPECT_EQ(FindImportedItems(s, cams, items),
              (std::vector<std::string>{"DCIM/100CANON/IMG_0001.JPG"}));
}

} // namespace
