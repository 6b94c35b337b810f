/*
 * Runs the picture batch on real JPEG files in temporary folders and checks the copies it makes:
 * names, numbering, metadata, dates, permissions, and what is left behind after a failure. The
 * fixture writes an ini file with a name template, makes pictures in src, and its Run lists them
 * and hands the list to TBatch, which copies into dst; a recorder keeps the observer calls in
 * order. Settings are passed through the ini file, so a test sets its template before it plans or
 * runs. Smaller tests call the helper functions directly, and the last groups race two processes,
 * mount small file systems and check error texts.
 */
#include "organizer/batch.h"
#include "organizer/batchreport.h"

#include "exifdata.h"
#include "metadata/picture.h"
#include "organizer/settings.h"
#include "platform/dirlist.h"
#include "platform/exceptions.h"
#include "platform/filedates.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/streams.h"
#include "platform/unicode.h"
#include "support/folder_helpers.h"
#include "support/loop_card.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <map>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace lumbrel;
namespace fs = std::filesystem;
using test::Listing;
using test::MTime;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// Make and model are joined with nothing between them, hence the doubled word. The lookup in the
// camera table depends on this exact string, and the {camara} case expects it as a file name.
constexpr char kCanonKey[] = "CanonCanon EOS 40D"; // make and model of the sample
// The second is odd on purpose: names made from the capture time keep 09, while names made from a
// file's own time are brought to an even second.
const TDateTime kTaken = EncodeDateTime(2012, 3, 3, 14, 5, 9, 0);
constexpr char kStandard[] = "{yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}.jpg";

struct TPicture {
    TDateTime taken = kTaken; // 0: no DateTimeOriginal
    std::string author;
    std::string comments;
};

// A camera picture with the given metadata, written by the engine itself.
void MakePicture(const std::string& path, const TPicture& p = {}) {
    // copy_file fails if the target exists, so a test that makes the same picture again must
    // remove the old one first.
    fs::copy_file(test::DataFile("samples/Canon_40D.jpg"), path);
    TExifData data;
    data.ReadFromJpegFile(path);
    // A taken of 0 goes through here too and leaves the picture without a capture time, which
    // sends the batch to the file's time.
    data.SetDateTimeOriginal(p.taken);
    data.SetAuthor(Utf8ToUtf16(p.author));
    data.SetComments(Utf8ToUtf16(p.comments));
    data.MergeIntoJpegFile(path);
}

struct TCopyInfo {
    std::string author, comments;
};
// Reads through the engine's own accessors, so it gives the author and comment as the program sees
// them, not one particular tag.
TCopyInfo ReadCopy(const std::string& path) {
    TExifData data;
    data.ReadFromJpegFile(path);
    return {Utf16ToUtf8(data.Author()), Utf16ToUtf8(data.Comments())};
}

// Writes the observer calls into one list of strings, so that a test can compare their order as
// well as their content. The list grows over several runs; a test that compares two runs must
// clear it in between.
class TRecorder : public IBatchObserver {
public:
    std::vector<std::string> events;
    void SelectItem(int index) override { events.push_back("select " + std::to_string(index)); }
    void Progress(int position, int count) override {
        // Kept as the text the user would read, so the expected events also check the wording and
        // the count.
        events.push_back(ProgressText(position, count));
    }
    void Preview(const std::string& path, std::span<const uint8_t> head) override {
        events.push_back("preview " + ExtractFileName(path));
        // The camera model the head names, read as the window reads it.
        std::string& model = previewed[ExtractFileName(path)];
        // The map entry was already made by the lookup above, so a picture with no head is
        // recorded with an empty model and can be told from one that was never previewed.
        if (head.empty()) return;
        TMemoryStream bytes;
        bytes.Write(head.data(), static_cast<int64_t>(head.size()));
        // Writing left the position at the end; without this step the metadata reader would find
        // nothing to read.
        bytes.SetPosition(0);
        TPictureMetadata metadata;
        metadata.ReadFromHead(bytes);
        model = metadata.CameraModel();
    }
    // What each preview was handed: the model its head names, empty for none.
    std::map<std::string, std::string> previewed;
    void Copied(const std::string& source, const std::string& target) override {
        events.push_back(ExtractFileName(source) + " -> " + ExtractFileName(target));
    }
};

// The members are public because free helper functions further down take the fixture by reference
// and use its folders, tables and observer.
class BatchTest : public ::testing::Test {
public:
    // Builds the common start: empty src and dst, the standard template, one table that knows the
    // sample's camera and one with no records, for pictures from an unknown camera.
    void SetUp() override {
        fs::create_directory(src);
        fs::create_directory(dst);
        SetTemplate(kStandard);
        cams.CreateDataSet();
        cams.AppendRecord(kCanonKey, "Anna Puig", "AP");
        unknown.CreateDataSet();
    }
    void SetTemplate(const std::string& tmpl) {
        // Replaces the whole ini file, so other settings a test wrote before are gone after this
        // call.
        test::WriteFileBytes(ini, "[opcions]\nnom_a_gravar=" + tmpl + "\n");
    }
    std::string Source(const std::string& name, const TPicture& p = {}) {
        MakePicture(src + "/" + name, p);
        return src + "/" + name;
    }
    // Plans one picture without running a batch. Nothing is copied, and the refusals that belong
    // to the batch do not happen here, so a name returned by this function may still be refused by
    // Run.
    std::string NameOf(const std::string& source, const TAuthorField& field,
                       const TCameraTable& table) {
        return PlanPicture(source, {ini, dst, field}, table).Plan.Name;
    }
    // Lists src afresh on every call, so pictures added or changed between two runs are seen. A
    // null table means the one that knows the camera, and an empty target means dst.
    TBatchResult Run(const TAuthorField& field = {}, bool dryRun = false,
                     const TCameraTable* table = nullptr, const std::string& target = "") {
        std::vector<std::string> items;
        FindFiles(src, "*.jpg", items);
        TBatchSettings s{ini, src, target.empty() ? dst : target, field, dryRun};
        TBatch batch(s, table ? *table : cams, {}, observer);
        return batch.Run(items);
    }

    // Must stay the first member: the paths below are built from it in declaration order, and it
    // is destroyed after them.
    test::TempDir dir;
    std::string src = dir / "src", dst = dir / "dst", ini = dir / "Lumbrel.ini";
    TCameraTable cams, unknown;
    TRecorder observer;
};

// ---- names -------------------------------------------------------------------

// The progress says "imagen" for a batch of one, "imágenes" for more.
TEST(BatchProgress, TheCountTakesItsNumber) {
    EXPECT_EQ(ProgressText(1, 1), "Procesando 1 de 1 imagen");
    EXPECT_EQ(ProgressText(2, 5), "Procesando 2 de 5 imágenes");
    // Zero takes the plural as well; the singular is for a count of exactly one.
    EXPECT_EQ(ProgressText(0, 0), "Procesando 0 de 0 imágenes");
}

// The cases fix how a name is built. A typed author gives its first word as {mot}, so "Pere Vila"
// becomes "Pere"; otherwise the table's initials are used, or nothing for an unknown camera.
// Placeholders ignore case. The extension is the source's: in "{yyyy}.{mm}" the part after the dot
// counts as an extension and is replaced, which gives "2012.JPG".
TEST_F(BatchTest, NameFollowsTemplateAuthorFieldAndTable) {
    struct Case {
        const char* tmpl;
        const char* fileAuthor;
        TAuthorField field;
        bool known;
        // The names end in .JPG although the standard template says .jpg, because the source is
        // IMG_0001.JPG and its spelling wins.
        const char* name;
    } cases[] = {
        {kStandard, "", {"Pere Vila", true}, true, "20120303_140509_Pere.JPG"},
        {kStandard, "", {"", false}, true, "20120303_140509_AP.JPG"},
        {kStandard, "", {"", false}, false, "20120303_140509_.JPG"},
        {"{autor}_{mot}", "X", {"", false}, true, "X_AP.JPG"},
        {"{autor}_{mot}", "X", {"", true}, true, "Anna Puig_AP.JPG"},
        {"{mot}", "", {"Pere", true}, true, "Pere.JPG"},
        // Named with the typed author, though the copy gets the table's.
        {"{autor}", "", {"Pere Vila", false}, true, "Pere Vila.JPG"},
        // Named with an empty author, though the copy keeps its own.
        {"{autor}", "X", {"", true}, false, ".JPG"},
        {"{YYYY}-{Mm}", "", {}, true, "2012-03.JPG"},
        {"{yyyy}{mm}{dd}", "", {}, true, "20120303.JPG"},
        {"{yyyy}.{mm}", "", {}, true, "2012.JPG"},
        {"{camara}", "", {}, true, "CanonCanon EOS 40D.JPG"},
    };
    for (const Case& c : cases) {
        SetTemplate(c.tmpl);
        const std::string source = dir / "IMG_0001.JPG";
        // The same path is used for every case, and MakePicture cannot write over an existing
        // file.
        fs::remove(source);
        MakePicture(source, {kTaken, c.fileAuthor, ""});
        EXPECT_EQ(NameOf(source, c.field, c.known ? cams : unknown), c.name)
            << c.tmpl << " / " << c.fileAuthor << " / " << c.field.Text;
    }
}

// With no capture time the file's time is used, brought down to an even second: 07:08:09 becomes
// 070808. The milliseconds come out as 000, and the template, having no extension, gets the
// source's.
TEST_F(BatchTest, NameWithoutCaptureTimeUsesFileTimeWithEvenSeconds) {
    SetTemplate("{yyyy}{mm}{dd}_{hh}{nn}{ss}_{zzz}");
    const std::string source = Source("a.jpg", {0, "", ""});
    // Set after the picture is written, since writing it would move the file's time to now.
    SetFileDate(source, EncodeDateTime(2011, 5, 6, 7, 8, 9, 0));
    EXPECT_EQ(NameOf(source, {}, cams), "20110506_070808_000.jpg");
}

TEST_F(BatchTest, NoTemplateUsesTheConfiguratorsDefaultAndAnUnusableOneSaysWhereToSetIt) {
    // First start: no template saved, the mask's extension follows the default stem.
    test::WriteFileBytes(ini, "[opcions]\nArxius_a_buscar=*.jpg\n");
    const std::string a = Source("a.jpg");
    // The default stem has no extension of its own; ".jpg" comes from the mask "*.jpg" in the ini
    // file.
    EXPECT_EQ(DefaultNameTemplate(ini), "{yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}.jpg");
    EXPECT_EQ(NameOf(a, {}, cams), "20120303_140509_AP.jpg");
    Run();
    EXPECT_THAT(Listing(dst), ElementsAre("20120303_140509_AP.jpg"));

    // A template that gives the picture's own path names no copy.
    fs::remove_all(dst);
    fs::create_directory(dst);
    SetTemplate(a);
    // Planning gives the path back without complaint; it is the batch that refuses it, as the next
    // step checks.
    EXPECT_EQ(NameOf(a, {}, cams), a);
    try {
        Run();
        FAIL() << "the batch went on";
    } catch (const EInOutError& e) {
        // The user is sent to the configuration program by name, and the ini key is kept out of
        // the text because it would mean nothing to them.
        EXPECT_THAT(e.what(), HasSubstr("Lumbrelset"));
        EXPECT_THAT(e.what(), Not(HasSubstr("nom_a_gravar")));
    }
    EXPECT_THAT(Listing(dst), IsEmpty());
}

// Two rules work together. Slashes in a value become underscores, so "../../x" turns into
// ".._.._x" and can no longer climb; then a value starting with a dot gets an underscore in front,
// which gives "_.._.._x".
TEST_F(BatchTest, ValueFromPictureCannotLeaveDestination) {
    SetTemplate("{autor}");
    Source("a.jpg", {kTaken, "../../x", ""});
    Run();
    EXPECT_THAT(Listing(dst), ElementsAre("_.._.._x.jpg"));
    // Looks one level above dst too, where an escaped copy would have landed.
    EXPECT_THAT(Listing(dir.Path().string()), ElementsAre("Lumbrel.ini", "dst", "src"));
}

// The template uses {mot} as a folder, so the typed author decides a path component. A leading dot
// or dash gets an underscore in front, which keeps the folder visible and stops it from reading as
// an option; control characters and characters such as < : > are replaced by underscores.
TEST_F(BatchTest, OddAuthorsMakePlainVisibleFoldersAndARefusalNamesTheValue) {
    SetTemplate("{mot}/{yyyy}.jpg");
    Source("a.jpg");
    struct Case {
        const char* author;
        const char* folder;
    } cases[] = {
        {".", "_."},
        {"..", "_.."},
        {".hidden", "_.hidden"},
        {"-rf", "_-rf"},
        {"Anna\nPuig", "Anna_Puig"},
        {"<a:b>", "_a_b_"},
    };
    for (const Case& c : cases) {
        // Starts each case with an empty destination, so that the listing can hold only the folder
        // of this author.
        fs::remove_all(dst);
        fs::create_directory(dst);
        Run({c.author, true});
        EXPECT_THAT(Listing(dst), ElementsAre(c.folder)) << c.author;
        EXPECT_THAT(Listing(dst + "/" + c.folder), ElementsAre("2012.jpg")) << c.author;
    }
    // A value too long for a name is named, not the template.
    fs::remove_all(dst);
    fs::create_directory(dst);
    // Common Linux file systems allow 255 bytes in one name, so 300 cannot be created.
    const std::string tooLong(300, 'x');
    try {
        Run({tooLong, true});
        FAIL() << "a 300-byte folder name was used";
    } catch (const EInOutError& e) {
        EXPECT_THAT(e.what(), HasSubstr("El valor \"" + tooLong + "\" (seudónimo)"));
        // The template is fine here, and blaming it would send the user to the wrong setting.
        EXPECT_THAT(e.what(), Not(HasSubstr("plantilla")));
    }
    EXPECT_THAT(Listing(dst), IsEmpty());
}

TEST_F(BatchTest, TemplateOutsideDestinationOrNamingNoFileIsRefused) {
    Source("a.jpg");
    // The second template looks harmless at its start, but "sub/../../x" reduces to "../x": one
    // step down and two up. The check therefore has to look at the reduced path.
    for (const char* tmpl : {"../x", "sub/../../x"}) {
        SetTemplate(tmpl);
        try {
            Run();
            FAIL() << tmpl;
        } catch (const EInOutError& e) {
            EXPECT_THAT(e.what(), HasSubstr("fuera de la carpeta destino")) << tmpl;
        }
    }
    // A subfolder name alone ("sub/" once the source's lack of extension is
    // taken in) would look like a taken file name.
    fs::create_directory(dst + "/sub");
    fs::rename(src + "/a.jpg", src + "/a");
    // Listed by hand, because a name without an extension does not match the "*.jpg" mask that Run
    // uses.
    std::vector<std::string> items{"a"};
    SetTemplate("sub/");
    TBatch batch({ini, src, dst, {}, false}, cams, {}, observer);
    EXPECT_THROW(batch.Run(items), EInOutError);
    EXPECT_THAT(Listing(dst), ElementsAre("sub"));
    EXPECT_THAT(Listing(dst + "/sub"), IsEmpty());
    EXPECT_THAT(Listing(dir.Path().string()), ElementsAre("Lumbrel.ini", "dst", "src"));
}

// ---- damaged sources and full disks ---------------------------------------------

// A picture whose image data is long enough to be copied by the kernel, not
// read with its head: the sample with zeros added inside its scan data.
std::string LargePicture(const std::string& sample) {
    // Takes off the two-byte end-of-image marker, adds 300 << 10 = 307200 zero bytes and puts the
    // marker back. The sample must end in that marker, or the zeros would follow the picture
    // instead of lying inside it.
    return sample.substr(0, sample.size() - 2) + std::string(300 << 10, '\0') + "\xFF\xD9";
}

// What counts is whether the end-of-image marker is reached, not whether it comes last. Padding or
// a camera's trailer after it gives no warning, while a picture cut before it does. Both a small
// and a large picture are cut, because their image data is copied in different ways.
TEST_F(BatchTest, ASourceCutShortIsCopiedAsItIsAndToldAsIncomplete) {
    const std::string whole = test::ReadFileBytes(Source("a.jpg"));
    const std::string large = LargePicture(whole);
    struct Case {
        const char* name;
        std::string bytes;
        bool incomplete;
    } cases[] = {
        {"cut.jpg", whole.substr(0, whole.size() - 700), true},
        {"padded.jpg", whole + std::string(100, '\0') + std::string(50, '\xFF'), false},
        {"trailer.jpg", whole + "a short trailer of some camera", false},
        {"large.jpg", large, false},
        {"largecut.jpg", large.substr(0, large.size() - 1000), true},
    };
    // The whole picture was needed only for its bytes; left in place it would be a sixth source
    // and take the first name.
    fs::remove(src + "/a.jpg");
    SetTemplate("{yyyy}_{mot}");
    for (const Case& c : cases)
        test::WriteFileBytes(src + "/" + c.name, c.bytes);
    const TBatchResult r = Run();
    // A cut picture counts as copied: the batch warns about it but does not treat it as a failure.
    EXPECT_EQ(r.Copied, 5);
    std::vector<std::string> warned;
    for (const TBatchFailure& w : r.Warnings) {
        EXPECT_EQ(w.Message, "imagen incompleta: sus datos no llegan a la marca de fin de imagen "
                             "(se copió tal cual)");
        warned.push_back(w.File);
    }
    EXPECT_THAT(warned, ElementsAre("cut.jpg", "largecut.jpg"));
    EXPECT_THAT(WarningList(r), HasSubstr("cut.jpg: imagen incompleta"));
    // The copy is the source's image data, as cut.
    const std::string copy = test::ReadFileBytes(dst + "/2012_AP.jpg");
    // cut.jpg comes first in name order, so it has the name without a number. Only the tails are
    // compared, because the metadata at the front is rewritten in the copy.
    EXPECT_EQ(copy.substr(copy.size() - 100), cases[0].bytes.substr(cases[0].bytes.size() - 100));
}

// The seam cuts the source after the batch opened it, as another program would.
std::string gToCut;
// Stands in for the call that opens the new file. By then the batch has the source open and knows
// its length, so halving the file here makes the data run out in the middle of the copy.
int CuttingOpenUnnamed(int dirFd, mode_t mode) {
    if (!gToCut.empty()) fs::resize_file(gToCut, fs::file_size(gToCut) / 2);
    // Cleared after the first use, so later calls go straight to the real function and cut
    // nothing.
    gToCut.clear();
    return RealNewFileCalls().OpenUnnamed(dirFd, mode);
}
// Fails as the system call would: -1 with the reason in errno, which the error text then repeats.
int NoSpaceOpenUnnamed(int, mode_t) {
    errno = ENOSPC;
    return -1;
}

TEST_F(BatchTest, ASourceThatShrinksWhileReadSaysSo) {
    const std::string source = Source("a.jpg");
    // The large form is needed so that the image data is still unread when the cut happens.
    test::WriteFileBytes(source, LargePicture(test::ReadFileBytes(source)));
    gToCut = source;
    const TNewFileCalls cutting{CuttingOpenUnnamed, RealNewFileCalls().LinkUnnamed,
                                RealNewFileCalls().RenameNoReplace};
    TBatchSettings s{ini, src, dst, {}};
    // The settings hold only the address, so the table of calls must outlive the batch.
    s.NewFileCalls = &cutting;
    TBatch batch(s, cams, {}, observer);
    try {
        batch.Run({"a.jpg"});
        FAIL() << "copied";
    } catch (const EReadError& e) {
        EXPECT_THAT(e.what(),
                    HasSubstr("a.jpg: Stream read error: File is shorter than when it was opened"));
    }
    EXPECT_THAT(Listing(dst), IsEmpty());
}

// With no inode (or no space) left, the folder made for the copy goes again
// and the error names it as a folder.
void ExpectNoFolderLeftWhenNoFileFits(BatchTest& t, const std::string& destination,
                                      const TNewFileCalls* calls) {
    // Needs a.jpg in src and an empty destination. The folder "2012" is created before the file is
    // tried, so a failure at the file is what puts the clean-up to the test.
    t.SetTemplate("{yyyy}/{mot}.jpg");
    TBatchSettings s{t.ini, t.src, destination, {}};
    s.NewFileCalls = calls;
    TBatch batch(s, t.cams, {}, t.observer);
    try {
        batch.Run({"a.jpg"});
        FAIL() << "copied";
    } catch (const EFCreateError& e) {
        EXPECT_THAT(e.what(), HasSubstr("Cannot create a file in folder \"" + destination +
                                        "/2012\". No space left on device"));
    }
    EXPECT_THAT(Listing(destination), IsEmpty());
}

TEST_F(BatchTest, NoSpaceForTheFileRemovesTheFolderMadeForIt) {
    Source("a.jpg");
    const TNewFileCalls full{NoSpaceOpenUnnamed, RealNewFileCalls().LinkUnnamed,
                             RealNewFileCalls().RenameNoReplace};
    ExpectNoFolderLeftWhenNoFileFits(*this, dst, &full);
    // A folder that was there before, or holds a copy, stays.
    fs::create_directory(dst + "/2012");
    // The error was checked above, so it is dropped here. What matters is that the clean-up
    // removes only folders the batch made itself; "2012" was there before and has to stay,
    // although it is just as empty.
    try {
        TBatchSettings s{ini, src, dst, {}};
        s.NewFileCalls = &full;
        TBatch(s, cams, {}, observer).Run({"a.jpg"});
    } catch (const EFCreateError&) {
    }
    EXPECT_THAT(Listing(dst), ElementsAre("2012"));
}

TEST_F(BatchTest, InodesExhaustedOnARealFileSystemLeaveNoEmptyFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const std::string small = dir / "small";
    fs::create_directory(small);
    // The root folder and one more: the date folder fits, the copy does not.
    if (mount("lumbrel-test", small.c_str(), "tmpfs", 0, "size=1m,nr_inodes=2") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    Source("a.jpg");
    ExpectNoFolderLeftWhenNoFileFits(*this, small, nullptr);
    // A FAIL in the helper leaves only the helper, so this line is still reached. The mount must
    // go before the fixture deletes its temporary folder, and detaching works even while something
    // holds it busy.
    umount2(small.c_str(), MNT_DETACH);
}

TEST(JpegHead, EndsAfterTheScanHeaderHoweverLongTheHead) {
    test::TempDir dir;
    const std::string sample = test::ReadFileBytes(test::DataFile("samples/Canon_40D.jpg"));
    // Returns where the head ends and checks on the way that the head is exactly the first bytes
    // of the file up to that point, so the cases below need to compare only the end.
    auto headEnd = [](const std::string& bytes) {
        TMemoryStream file;
        file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        file.SetPosition(0);
        TMemoryStream head;
        const int64_t end = ReadJpegHead(file, head);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(head.Memory()),
                              static_cast<size_t>(head.Size())),
                  bytes.substr(0, static_cast<size_t>(end)));
        return end;
    };
    const int64_t end = headEnd(sample);
    ASSERT_GT(end, 2);
    ASSERT_LT(end, static_cast<int64_t>(sample.size()));

    // Six full APP2 segments put the scan header past the first block read.
    std::string big = sample.substr(0, 2);
    // A segment's 16-bit length counts its own two bytes, so FF FF = 65535 leaves 65533 bytes of
    // content. With the two marker bytes one segment takes 65537 bytes.
    for (int i = 0; i < 6; ++i)
        big += "\xFF\xE2\xFF\xFF" + std::string(65533, 'x');
    big += sample.substr(2);
    // Six segments move the end by 6 * 65537 = 393222 bytes and change nothing else.
    EXPECT_EQ(headEnd(big), end + 6L * 65537);

    // Cut inside the image data, the head is whole; cut inside the scan
    // header, it is data cut short.
    EXPECT_EQ(headEnd(sample.substr(0, static_cast<size_t>(end) + 10)), end);
    // Four bytes before the end lies inside the scan header, so this is a JPEG that stops too
    // early and gives a read error, unlike bytes that never were a JPEG.
    EXPECT_THROW(headEnd(sample.substr(0, static_cast<size_t>(end) - 4)), EReadError);
    EXPECT_THROW(headEnd("not a picture"), EInvalidJPEGHeader);
}

TEST(MakeUniqueName, NumbersBeforeTheExtensionFromThePathGiven) {
    const std::vector<std::string> taken{"d/a.jpg", "d/a(1).jpg", "d/a(2).jpg"};
    const auto isTaken = [&](const std::string& p) {
        return std::find(taken.begin(), taken.end(), p) != taken.end();
    };
    // The plain name, (1) and (2) are taken, so the first free number is 3.
    EXPECT_EQ(MakeUniqueName("d/a.jpg", isTaken), "d/a(3).jpg");
    // A number already in the name is treated as part of it and not counted up, so "a(1)" becomes
    // "a(1)(1)".
    EXPECT_EQ(MakeUniqueName("d/a(1).jpg", isTaken), "d/a(1)(1).jpg");
    // The dot in the folder name is not taken for an extension. This path is not in the taken list
    // and still gets a number: the function never asks about the name it is given, so a caller
    // must do that first.
    EXPECT_EQ(MakeUniqueName("d.x/a", isTaken), "d.x/a(1)");
}

TEST(IsInsideFolder, ComparesNormalisedPaths) {
    EXPECT_TRUE(IsInsideFolder("/d/x.jpg", "/d"));
    // Doubled slashes, "." parts and a closing slash on the folder make no difference.
    EXPECT_TRUE(IsInsideFolder("/d//sub/./x.jpg", "/d/"));
    EXPECT_FALSE(IsInsideFolder("/d/../x.jpg", "/d"));
    // Comparing the text alone would say yes, since "/dx" starts with "/d"; the match has to end
    // at a delimiter.
    EXPECT_FALSE(IsInsideFolder("/dx/a.jpg", "/d"));
    // The folder itself is not inside itself, with or without the closing slash.
    EXPECT_FALSE(IsInsideFolder("/d/", "/d"));
    // An empty folder acts like the root for an absolute path.
    EXPECT_TRUE(IsInsideFolder("/x.jpg", ""));
    // Paths already normal, with and without a closing delimiter.
    const struct {
        const char* path;
        const char* folder;
        bool inside;
    } cases[] = {
        {"/d/x.jpg", "/d/", true}, {"/d/", "/d/", false},    {"/d", "/d", false},
        {"/d/x/", "/d", true},     {"/x", "/", true},        {"/", "/", false},
        {"/de/x", "/d", false},    {"/d/e/x", "/d/e", true}, {"/d/ex", "/d/e", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsInsideFolder(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

// ---- the batch ---------------------------------------------------------------

TEST_F(BatchTest, PicturesOfOneSecondAreNumberedAndASecondRunNumbersAll) {
    Source("a.jpg");
    Source("b.jpg");
    Source("c.jpg");
    TBatchResult r = Run();
    EXPECT_EQ(r.Copied, 3);
    const std::string base = "20120303_140509_AP";
    // The plain name is listed last because "(" sorts before ".".
    EXPECT_THAT(Listing(dst), ElementsAre(base + "(1).jpg", base + "(2).jpg", base + ".jpg"));
    // The note is added to the existing comment as it stands, so with an empty comment the leading
    // space remains.
    EXPECT_EQ(ReadCopy(dst + "/" + base + ".jpg").comments, " Original:a.jpg");
    EXPECT_EQ(ReadCopy(dst + "/" + base + "(2).jpg").comments, " Original:c.jpg");
    const std::string first = test::ReadFileBytes(dst + "/" + base + ".jpg");

    r = Run();
    EXPECT_EQ(r.Copied, 3);
    EXPECT_EQ(Listing(dst).size(), 6u);
    EXPECT_EQ(ReadCopy(dst + "/" + base + "(3).jpg").comments, " Original:a.jpg");
    EXPECT_EQ(ReadCopy(dst + "/" + base + "(5).jpg").comments, " Original:c.jpg");
    // The copy of the first run must not have been replaced or rewritten by the second.
    EXPECT_EQ(test::ReadFileBytes(dst + "/" + base + ".jpg"), first);
}

// The name planned for the copy is the source's own, AP.jpg, so the copy has to be numbered or it
// would overwrite the original. The note about the original is left out when both folders are the
// same, while the author is still filled in.
TEST_F(BatchTest, DestinationEqualToSourceAddsNoCommentAndNumbersTheCopy) {
    SetTemplate("{mot}");
    const std::string source = Source("AP.jpg");
    const std::string before = test::ReadFileBytes(source);
    Run({}, false, nullptr, src);
    EXPECT_THAT(Listing(src), ElementsAre("AP(1).jpg", "AP.jpg"));
    const TCopyInfo copy = ReadCopy(src + "/AP(1).jpg");
    EXPECT_EQ(copy.comments, "");
    EXPECT_EQ(copy.author, "Anna Puig");
    EXPECT_EQ(test::ReadFileBytes(source), before);
}

// A picture's own author stays unless the field's flag is set; then the typed text replaces it, or
// the table's author if nothing was typed, and with neither it is kept. With the flag off, typed
// text never reaches the copy, even if the picture has no author. The note "Original:" is added
// only to pictures that had no author of their own.
TEST_F(BatchTest, CommentAndAuthorOfTheCopyFollowTheirRules) {
    struct Case {
        TPicture picture;
        TAuthorField field;
        bool known;
        const char* author;
        const char* comments;
    } cases[] = {
        {{kTaken, "", ""}, {"", false}, true, "Anna Puig", " Original:a.jpg"},
        {{kTaken, "", "Viaje"}, {"", false}, false, "", "Viaje Original:a.jpg"},
        {{kTaken, "X", ""}, {"", false}, true, "X", ""},
        {{kTaken, "X", ""}, {"", true}, true, "Anna Puig", ""},
        {{kTaken, "X", ""}, {"", true}, false, "X", ""},
        {{kTaken, "", ""}, {"Pere Vila", false}, true, "Anna Puig", " Original:a.jpg"},
        {{kTaken, "", ""}, {"Pere Vila", false}, false, "", " Original:a.jpg"},
        {{kTaken, "X", ""}, {"Pere Vila", true}, false, "Pere Vila", ""},
    };
    SetTemplate("copy");
    for (const Case& c : cases) {
        // Both folders are emptied for each case, as the source and the copy have the same names
        // every time and a leftover copy would make the new one "copy(1).jpg".
        fs::remove_all(src);
        fs::remove_all(dst);
        fs::create_directory(src);
        fs::create_directory(dst);
        Source("a.jpg", c.picture);
        Run(c.field, false, c.known ? &cams : &unknown);
        const TCopyInfo copy = ReadCopy(dst + "/copy.jpg");
        EXPECT_EQ(copy.author, c.author) << c.picture.author << " / " << c.field.Text;
        EXPECT_EQ(copy.comments, c.comments) << c.picture.author << " / " << c.field.Text;
    }
}

TEST_F(BatchTest, CopyCarriesAuthorAndCommentInTheCommonTagsUnlessTurnedOff) {
    // The empty entry leaves the setting out of the ini file and must behave like 1, so the common
    // tags are written by default.
    for (const char* key : {"", "EtiquetesComunes=1\n", "EtiquetesComunes=0\n"}) {
        SCOPED_TRACE(key);
        fs::remove_all(src);
        fs::remove_all(dst);
        fs::create_directory(src);
        fs::create_directory(dst);
        test::WriteFileBytes(ini, std::string("[opcions]\nnom_a_gravar=copy\n") + key);
        Source("a.jpg");
        Run();
        TExifData copy;
        copy.ReadFromJpegFile(dst + "/copy.jpg");
        const bool on = std::string(key) != "EtiquetesComunes=0\n";
        // The author and comment read back the same in the three cases; the setting decides only
        // about the additional tags checked below.
        EXPECT_EQ(copy.Author(), u"Anna Puig");
        EXPECT_EQ(copy.Comments(), u" Original:a.jpg");
        EXPECT_EQ(copy[scMain].GetStringValue(315), on ? "Anna Puig" : "");
        EXPECT_EQ(copy[scExif].Find(37510) != nullptr, on);
        TXMPSchema* schema = nullptr;
        TXMPProperty* property = nullptr;
        // The conditions depend on each other from left to right: the schema is usable only once
        // it was found, and the property only after that. With the setting off a search may fail
        // at any of them, and the result is compared with false.
        EXPECT_EQ(copy.XMPPacket().FindSchema(skDublinCore, schema) &&
                      schema->FindProperty(u"creator", property) &&
                      property->ReadValue() == u"Anna Puig",
                  on);
        EXPECT_EQ(copy.XMPPacket().FindSchema(skExif, schema) &&
                      schema->FindProperty(u"UserComment", property) &&
                      property->ReadValue().find(u"Original:a.jpg") != std::u16string::npos,
                  on);
    }
}

TEST_F(BatchTest, CopyIsDatedByCaptureTimeOrElseBySourceTime) {
    SetTemplate("{ss}_{zzz}");
    Source("a.jpg");
    Run();
    EXPECT_EQ(MTime(dst + "/09_000.jpg").tv_sec,
              DateTimeToTimeT(EncodeDateTime(2012, 3, 3, 14, 5, 9, 0)));

    const TDateTime sourceTime = EncodeDateTime(2010, 1, 2, 3, 4, 7, 0);
    // A stored date of 31 December 1899 is treated like no date at all: the copy takes the
    // source's time, just as it does for 0.
    for (TDateTime taken : {TDateTime(0), EncodeDate(1899, 12, 31)}) {
        fs::remove_all(src);
        fs::remove_all(dst);
        fs::create_directory(src);
        fs::create_directory(dst);
        SetTemplate("copy");
        // The picture is written first and dated second, because writing would set its time to
        // now.
        SetFileDate(Source("a.jpg", {taken, "", ""}), sourceTime);
        Run();
        EXPECT_EQ(MTime(dst + "/copy.jpg").tv_sec, DateTimeToTimeT(sourceTime));
    }
}

TEST_F(BatchTest, SourcesStayByteIdenticalWithTheirDates) {
    std::vector<std::pair<std::string, timespec>> before;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        // b.jpg has an author of its own and the others have none, so the forced author of this
        // run both replaces one and fills in a missing one.
        const std::string path = Source(name, {kTaken, name[0] == 'b' ? "X" : "", ""});
        SetFileDate(path, EncodeDateTime(2015, 1, 1, 1, 1, 1, 0));
        before.emplace_back(test::ReadFileBytes(path), MTime(path));
    }
    Run({"Pere Vila", true});
    size_t i = 0;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        const std::string path = src + "/" + name;
        EXPECT_EQ(test::ReadFileBytes(path), before[i].first) << name;
        EXPECT_EQ(MTime(path).tv_sec, before[i].second.tv_sec) << name;
        // Nanoseconds are compared as well, so a source that was written and then dated back to
        // the full second would still be noticed.
        EXPECT_EQ(MTime(path).tv_nsec, before[i].second.tv_nsec) << name;
        ++i;
    }
}

// A copy gets the source's permissions within the umask, as cp gives them;
// a read-only source still makes a complete copy.
TEST_F(BatchTest, CopyHasTheSourcesPermissionsWithinTheUmask) {
    // The copy keeps the read and write bits that the umask allows and never gets execute bits:
    // 0755 loses them and then the group and other write bits, 022, which gives 0644. 0666 also
    // ends as 0644, and 0444 stays as it is.
    const struct {
        const char* source;
        mode_t mode, expected;
        const char* copy;
    } cases[] = {
        {"a.jpg", 0640, 0640, "20120303_140509_AP.jpg"},
        {"b.jpg", 0755, 0644, "20120303_140509_AP(1).jpg"},
        {"c.jpg", 0444, 0444, "20120303_140509_AP(2).jpg"},
        {"d.jpg", 0666, 0644, "20120303_140509_AP(3).jpg"},
    };
    for (const auto& c : cases)
        ASSERT_EQ(chmod(Source(c.source).c_str(), c.mode), 0);
    // The umask belongs to the whole process, so it is set just around the run and put back before
    // the checks, which may leave the test early.
    const mode_t old = umask(022);
    const TBatchResult result = Run();
    umask(old);
    EXPECT_EQ(result.Copied, 4);
    for (const auto& c : cases) {
        struct stat st {};
        ASSERT_EQ(stat((dst + "/" + c.copy).c_str(), &st), 0) << c.copy;
        EXPECT_EQ(st.st_mode & 07777, c.expected) << c.source;
        EXPECT_EQ(ReadCopy(dst + "/" + c.copy).author, "Anna Puig") << c.source;
    }
}

// For each picture the order is select, progress, preview, copied. The index given to select
// counts from 0 and the progress text from 1.
TEST_F(BatchTest, ObserverFollowsEveryPicture) {
    Source("a.jpg");
    Source("b.jpg");
    Run();
    EXPECT_THAT(observer.events,
                ElementsAre("select 0", "Procesando 1 de 2 imágenes", "preview a.jpg",
                            "a.jpg -> 20120303_140509_AP.jpg", "select 1",
                            "Procesando 2 de 2 imágenes", "preview b.jpg",
                            "b.jpg -> 20120303_140509_AP(1).jpg"));
}

// The preview gets what the batch read, so that it need not read it again;
// nothing for a picture the batch could not read.
TEST_F(BatchTest, PreviewGetsTheHeadTheBatchRead) {
    Source("a.jpg");
    fs::copy_file(test::DataFile("samples/Nikon_D70.jpg"), src + "/b.jpg");
    test::WriteFileBytes(src + "/c.jpg", "not a picture");
    std::vector<std::string> items;
    FindFiles(src, "*.jpg", items);
    TBatch batch({ini, src, dst, {}, false}, cams, {}, observer);
    EXPECT_THROW(batch.Run(items), EInvalidJPEGHeader);
    // The map must match exactly, so the broken c.jpg has to be there with an empty head: the
    // preview is called for it before the error ends the batch.
    EXPECT_EQ(observer.previewed,
              (std::map<std::string, std::string>{
                  {"a.jpg", "Canon EOS 40D"}, {"b.jpg", "NIKON D70"}, {"c.jpg", ""}}));
}

TEST_F(BatchTest, RemovedOrNonJpegFileEndsTheBatchThere) {
    Source("a.jpg");
    Source("b.jpg");
    Source("c.jpg");
    std::vector<std::string> items;
    FindFiles(src, "*.jpg", items);
    // Removed after the list was made, so the batch meets a name whose file has gone.
    fs::remove(src + "/b.jpg");
    TBatch batch({ini, src, dst, {}, false}, cams, {}, observer);
    EXPECT_THROW(batch.Run(items), EFOpenError);
    // a.jpg was finished before the failure and its copy stays; c.jpg comes after it and is never
    // reached.
    EXPECT_THAT(Listing(dst), ElementsAre("20120303_140509_AP.jpg"));

    test::WriteFileBytes(src + "/b.jpg", "not a picture");
    // Emptied so that a.jpg gets its name without a number again. The same batch object runs a
    // second time here, so a failed run must leave it usable.
    fs::remove_all(dst);
    fs::create_directory(dst);
    EXPECT_THROW(batch.Run(items), EInvalidJPEGHeader);
    EXPECT_THAT(Listing(dst), ElementsAre("20120303_140509_AP.jpg"));
}

// Without "keep going" the observer decides at each failure: stop there,
// pass over this picture, or pass over every failure from then on.
TEST_F(BatchTest, ObserverDecidesWhetherAFailureEndsTheBatch) {
    class TDeciding : public IBatchObserver {
    public:
        std::vector<TFailureDecision> answers;
        std::vector<std::string> asked;
        TFailureDecision DecideOnFailure(const std::string& source,
                                         const std::string& message) override {
            asked.push_back(ExtractFileName(source) + " | " + message);
            // Answers are used up in order, one per question. A question beyond the last answer
            // throws, so asking too often cannot pass unnoticed.
            return answers.at(asked.size() - 1);
        }
    };
    struct TCase {
        std::vector<TFailureDecision> answers;
        size_t asked;
        std::vector<std::string> copies;
        bool throws;
    };
    using enum TFailureDecision;
    // The pictures b and d are broken, a, c and e are good. Skipping b and stopping at d leaves a
    // and c; "skip all" asks once, at b, and passes over d without asking.
    const TCase cases[] = {
        {{fdStop}, 1, {"a"}, true},
        {{fdSkip, fdStop}, 2, {"a", "c"}, true},
        {{fdSkip, fdSkip}, 2, {"a", "c", "e"}, false},
        {{fdSkipAll}, 1, {"a", "c", "e"}, false},
    };
    Source("a.jpg", {EncodeDateTime(2012, 3, 3, 14, 5, 1, 0), "", ""});
    test::WriteFileBytes(src + "/b.jpg", "not a picture");
    Source("c.jpg", {EncodeDateTime(2012, 3, 3, 14, 5, 3, 0), "", ""});
    test::WriteFileBytes(src + "/d.jpg", "not a picture either");
    Source("e.jpg", {EncodeDateTime(2012, 3, 3, 14, 5, 5, 0), "", ""});
    // Minutes and seconds keep the copies apart without numbers: 14:05:03 gives "2012_0503".
    SetTemplate("{yyyy}_{nn}{ss}.jpg");
    const std::map<std::string, std::string> copyOf = {
        {"a", "2012_0501.jpg"}, {"c", "2012_0503.jpg"}, {"e", "2012_0505.jpg"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.answers.size());
        fs::remove_all(dst);
        fs::create_directory(dst);
        TDeciding deciding;
        deciding.answers = c.answers;
        std::vector<std::string> items;
        FindFiles(src, "*.jpg", items);
        TBatch batch({ini, src, dst, {}, false}, cams, {}, deciding);
        TBatchResult result;
        if (c.throws) {
            EXPECT_THROW(batch.Run(items), EInvalidJPEGHeader);
        } else {
            result = batch.Run(items);
            EXPECT_EQ(result.Copied, 3);
            // Pictures passed over under "skip all" are counted and listed too, although nobody
            // was asked about the second one.
            EXPECT_EQ(result.Failed, 2);
            ASSERT_EQ(result.Failures.size(), 2u);
            EXPECT_EQ(result.Failures[0].File, "b.jpg");
            EXPECT_EQ(result.Failures[1].File, "d.jpg");
        }
        EXPECT_EQ(deciding.asked.size(), c.asked);
        // The question names the picture, then why, in the user's words.
        EXPECT_EQ(deciding.asked.at(0),
                  "b.jpg | b.jpg: La imagen no es un JPEG válido (cabecera dañada)");
        std::vector<std::string> expected;
        for (const std::string& copy : c.copies)
            expected.push_back(copyOf.at(copy));
        EXPECT_EQ(Listing(dst), expected);
    }
}

TEST_F(BatchTest, PictureLoaderRejectionEndsTheBatch) {
    Source("a.jpg");
    std::vector<std::string> items{"a.jpg"};
    // The loader sees the picture before its name is made: its error wins
    // over the template's, as when nothing was read ahead.
    SetTemplate("../{mot}");
    TBatch batch(
        {ini, src, dst, {}, false}, cams,
        [](const std::string&, std::span<const uint8_t>) {
            // The template above would be refused as well, with a different error type, so the
            // type caught below shows which of the two checks ran first.
            throw EInvalidGraphic(TErrorKind::JpegNotValid);
        },
        observer);
    EXPECT_THROW(batch.Run(items), EInvalidGraphic);
    EXPECT_THAT(Listing(dst), IsEmpty());
}

// The window's loader draws the picture: it must run on the batch's own
// thread, while pictures are read ahead on another.
TEST_F(BatchTest, LoaderRunsOnTheBatchsThreadUnlessItMayRunElsewhere) {
    for (const std::string name : {"a.jpg", "b.jpg", "c.jpg"})
        Source(name);
    const std::vector<std::string> items{"a.jpg", "b.jpg", "c.jpg"};
    for (const bool offThread : {false, true}) {
        fs::remove_all(dst);
        fs::create_directory(dst);
        // Filled by the loader, possibly on another thread, and read only after Run has returned.
        std::vector<std::thread::id> threads;
        TBatchSettings settings{ini, src, dst, {}, false};
        // Off by default, which the window needs; a loader that touches no window may be run on
        // the reading thread.
        settings.LoaderOffThread = offThread;
        TBatch batch(
            settings, cams,
            [&](const std::string&, std::span<const uint8_t> head) {
                EXPECT_FALSE(head.empty());
                threads.push_back(std::this_thread::get_id());
            },
            observer);
        EXPECT_EQ(batch.Run(items).Copied, 3);
        ASSERT_EQ(threads.size(), 3u);
        for (const std::thread::id id : threads)
            EXPECT_EQ(id == std::this_thread::get_id(), !offThread);
    }
}

TEST_F(BatchTest, FailingPictureLeavesNoFileBehind) {
    Source("a.jpg");
    // A file where the name wants a folder.
    test::WriteFileBytes(dst + "/file", "");
    SetTemplate("file/{mot}");
    EXPECT_THROW(Run(), EFCreateError);
    // Removed so that the last check can ask for a completely empty folder.
    fs::remove(dst + "/file");
    // A copy whose metadata cannot be written: an author too long for the
    // Exif segment makes the merge fail after the copy was started.
    SetTemplate("copy");
    // The template leaves the author out, so the name is accepted and the failure comes while
    // writing. A JPEG segment holds at most 65535 bytes, and as UTF-16 the 40000 letters alone
    // take 80000.
    EXPECT_ANY_THROW(Run({std::string(40000, 'A'), true}));
    EXPECT_THAT(Listing(dst), IsEmpty());
}

TEST_F(BatchTest, DryRunPlansTheNumberingAndChangesNothing) {
    Source("a.jpg");
    Source("b.jpg");
    test::WriteFileBytes(dst + "/20120303_140509_AP.jpg", "there");
    const std::string settingsBefore = test::ReadFileBytes(ini);
    const TBatchResult r = Run({}, true);
    EXPECT_EQ(r.Processed, 2);
    // One copy is already there, so a.jpg is planned as (1). b.jpg must then be (2) although no
    // (1) exists on disk: the dry run has to remember the names it has given out itself.
    EXPECT_THAT(observer.events, ::testing::Contains("a.jpg -> 20120303_140509_AP(1).jpg"));
    EXPECT_THAT(observer.events, ::testing::Contains("b.jpg -> 20120303_140509_AP(2).jpg"));
    EXPECT_THAT(Listing(dst), ElementsAre("20120303_140509_AP.jpg"));
    EXPECT_EQ(test::ReadFileBytes(ini), settingsBefore);
}

} // namespace

// ---- folders, numbering and concurrent batches ---------------------------------

namespace {

constexpr char kDateFolders[] = "{yyyy}/{mm}/{yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}.jpg";

// Gives the paths below folder, sorted because directory order is not fixed. A real folder ends in
// "/" and a link to a folder does not, so a test can tell whether a link was left in place or
// replaced by a folder.
std::vector<std::string> TreeOf(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        names.push_back(e.path().lexically_relative(folder).string() +
                        (e.is_directory() && !e.is_symlink() ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST_F(BatchTest, DateFoldersAreMadeAndTheDryRunAgreesWithTheRealRun) {
    SetTemplate(kDateFolders);
    Source("a.jpg");
    Source("b.jpg");
    Source("c.jpg", {EncodeDateTime(2008, 5, 1, 10, 0, 0, 0), "", ""});
    fs::create_directories(dst + "/2012/03");
    test::WriteFileBytes(dst + "/2012/03/20120303_140509_AP.jpg", "there");

    Run({}, true);
    EXPECT_THAT(TreeOf(dst), ElementsAre("2012/", "2012/03/", "2012/03/20120303_140509_AP.jpg"));
    const std::vector<std::string> planned = observer.events;
    // The recorder keeps adding, so without this the real run's events would follow the planned
    // ones and the comparison would fail.
    observer.events.clear();
    const TBatchResult r = Run();
    EXPECT_EQ(r.Copied, 3);
    EXPECT_EQ(observer.events, planned);
    // The missing 2008/05 is made and the existing 2012/03 is used as it is, with numbering that
    // goes on from the file found there.
    EXPECT_THAT(TreeOf(dst),
                ElementsAre("2008/", "2008/05/", "2008/05/20080501_100000_AP.jpg", "2012/",
                            "2012/03/", "2012/03/20120303_140509_AP(1).jpg",
                            "2012/03/20120303_140509_AP(2).jpg", "2012/03/20120303_140509_AP.jpg"));
    EXPECT_EQ(ReadCopy(dst + "/2008/05/20080501_100000_AP.jpg").comments, " Original:c.jpg");
}

TEST_F(BatchTest, LinkInsideTheDestinationNeverLeadsACopyOut) {
    test::TempDir outside;
    SetTemplate(kDateFolders);
    Source("a.jpg");
    fs::create_directory_symlink(outside.Path(), dst + "/2012");
    // The dry run has to refuse the link too, or it would promise copies that the real run cannot
    // make.
    for (bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "dry run" : "real run");
        EXPECT_THROW(Run({}, dryRun), EFCreateError);
    }
    // A link lower down, planted where the month folder would be.
    fs::remove(dst + "/2012");
    fs::create_directory(dst + "/2012");
    fs::create_directory_symlink(outside.Path(), dst + "/2012/03");
    EXPECT_THROW(Run(), EFCreateError);
    EXPECT_THAT(TreeOf(outside.Path()), IsEmpty());
    // "2012/03" without a closing slash is the link itself: the batch neither followed nor
    // replaced it.
    EXPECT_THAT(TreeOf(dst), ElementsAre("2012/", "2012/03"));
}

// Numbers are filled from the lowest gap. With the plain name, (1), (3) and (4) taken, the four
// pictures get (2), (5), (6) and (7).
TEST_F(BatchTest, NumberingGivesTheFirstFreeNumbers) {
    const std::string base = dst + "/20120303_140509_AP";
    for (const char* taken : {".jpg", "(1).jpg", "(3).jpg", "(4).jpg"})
        test::WriteFileBytes(base + taken, "there");
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
        Source(name);
    Run();
    EXPECT_EQ(ReadCopy(base + "(2).jpg").comments, " Original:a.jpg");
    EXPECT_EQ(ReadCopy(base + "(5).jpg").comments, " Original:b.jpg");
    EXPECT_EQ(ReadCopy(base + "(6).jpg").comments, " Original:c.jpg");
    EXPECT_EQ(ReadCopy(base + "(7).jpg").comments, " Original:d.jpg");
    EXPECT_EQ(test::ReadFileBytes(base + "(3).jpg"), "there");
}

// Two batches of the same burst of pictures in two processes into folder;
// both start together, after the pictures are made, to meet on every name.
// Every source must get its two copies.
void RunTwoBatchesAtOnce(BatchTest& t, const std::string& folder, int burst) {
    for (int i = 0; i < burst; ++i)
        t.Source(Format("p%02d.jpg", i));
    // Listed once before the fork, so both processes work on the same list in the same order and
    // compete for every name.
    std::vector<std::string> items;
    FindFiles(t.src, "*.jpg", items);
    // The pipe is a starting gate: the children block reading from it, and nobody ever writes to
    // it.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (int k = 0; k < 2; ++k) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child must close its own copy of the write end; while any copy is open, read
            // would wait forever instead of seeing the end of the file.
            close(go[1]);
            char c;
            (void)!read(go[0], &c, 1);
            // The exit code carries the outcome to the parent: 0 for a full count, 2 for too few
            // copies, 3 for an exception.
            int code = 0;
            try {
                IBatchObserver quiet;
                TBatch batch({t.ini, t.src, folder, {}, false}, t.cams, {}, quiet);
                code = batch.Run(items).Copied == burst ? 0 : 2;
            } catch (const std::exception&) {
                code = 3;
            }
            // Leaves without running destructors, so the child does not delete the temporary
            // folder that the parent and the other child are still using.
            _exit(code);
        }
        children.push_back(pid);
    }
    close(go[0]);
    close(go[1]); // both children read end-of-file and start
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::map<std::string, int> copiesOf;
    const std::vector<std::string> names = Listing(folder);
    ASSERT_EQ(names.size(), 2u * static_cast<size_t>(burst));
    // The note in the comment tells which source a copy came from, which its numbered name does
    // not.
    for (const std::string& name : names)
        ++copiesOf[ReadCopy(fs::path(folder) / name).comments];
    for (int i = 0; i < burst; ++i)
        EXPECT_EQ(copiesOf[Format(" Original:p%02d.jpg", i)], 2) << i;
    // The names of the burst: no number, then 1 to 2 * burst - 1.
    EXPECT_TRUE(fs::exists(folder + "/20120303_140509_AP.jpg"));
    // With a burst of 40 there are 80 copies: the plain name and the numbers 1 to 79.
    EXPECT_TRUE(fs::exists(folder + Format("/20120303_140509_AP(%d).jpg", 2 * burst - 1)));
}

TEST_F(BatchTest, TwoBatchesInTwoProcessesIntoOneFolderCopyEveryPicture) {
    RunTwoBatchesAtOnce(*this, dst, 40);
}

// ---- a real exFAT file system ----------------------------------------------------

using test::Shell;

// An exFAT image on a loop device, mounted by exfat-fuse: the file system of
// SD cards and USB disks (no unnamed files, no links, no RENAME_NOREPLACE).
class ExfatBatchTest : public BatchTest {
public:
    // A skip or a failed assertion returns from here at once, and TearDown still runs. The two
    // private fields therefore record how far the set-up got and what has to be undone.
    void SetUp() override {
        BatchTest::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "exFAT test skipped: mounting a loop device needs root";
        if (access("/dev/loop-control", F_OK) != 0 || access("/dev/fuse", F_OK) != 0)
            GTEST_SKIP() << "exFAT test skipped: no loop devices or no /dev/fuse here";
        if (Shell("command -v mkfs.exfat && command -v mount.exfat-fuse && command -v losetup") !=
            0)
            GTEST_SKIP() << "exFAT test skipped: exfatprogs, exfat-fuse or losetup missing "
                            "(scripts/setup.sh installs them)";
        const std::string image = dir / "exfat.img";
        std::string out;
        test::WriteFileBytes(image, "");
        // Growing an empty file to 64 << 20 = 67108864 bytes gives an image of 64 MiB.
        fs::resize_file(image, 64 << 20);
        ASSERT_EQ(Shell("mkfs.exfat '" + image + "'", &out), 0) << out;
        if (Shell("losetup --find --show '" + image + "'", &out) != 0)
            GTEST_SKIP() << "exFAT test skipped: no free loop device: " << out;
        // losetup prints the device it chose followed by a line break, which must not end up in
        // the later commands.
        loop_ = out.substr(0, out.find('\n'));
        fs::create_directory(mnt);
        if (Shell("mount.exfat-fuse '" + loop_ + "' '" + mnt + "'", &out) != 0)
            GTEST_SKIP() << "exFAT test skipped: mount.exfat-fuse failed: " << out;
        mounted_ = true;
    }
    void TearDown() override {
        // Unmounted and freed on every path, even after a failed assertion.
        if (mounted_ && Shell("umount '" + mnt + "'") != 0) Shell("umount -l '" + mnt + "'");
        if (!loop_.empty()) Shell("losetup -d '" + loop_ + "'");
    }

    std::string mnt = dir / "mnt";

private:
    std::string loop_;
    bool mounted_ = false;
};

TEST_F(ExfatBatchTest, BatchesMakeDateFoldersNumberAndLeaveNothingHidden) {
    SetTemplate(kDateFolders);
    Source("a.jpg");
    Source("b.jpg");
    // Hidden files a killed batch left an hour ago, and one of the user.
    const long long hourAgo = static_cast<long long>(time(nullptr)) - 3600;
    fs::create_directories(mnt + "/2012/03");
    for (const char* folder : {"", "/2012/03"})
        test::WriteFileBytes(mnt + folder + Format("/.lumbrel-%lld-Ab12Cd34.tmp", hourAgo), "half");
    test::WriteFileBytes(mnt + "/.hidden", "mine");
    EXPECT_EQ(Run({}, false, nullptr, mnt).Copied, 2);
    EXPECT_EQ(Run({}, false, nullptr, mnt).Copied, 2);
    // The leftovers are gone from both folders and the user's own hidden file is still there. The
    // second run continued with (2) and (3).
    EXPECT_THAT(TreeOf(mnt),
                ElementsAre(".hidden", "2012/", "2012/03/", "2012/03/20120303_140509_AP(1).jpg",
                            "2012/03/20120303_140509_AP(2).jpg",
                            "2012/03/20120303_140509_AP(3).jpg", "2012/03/20120303_140509_AP.jpg"));
    EXPECT_EQ(ReadCopy(mnt + "/2012/03/20120303_140509_AP(3).jpg").comments, " Original:b.jpg");

    const TFolder folder(mnt);
    TNewFile f(folder);
    f.Stream().WriteBuffer("x", 1);
    // A name that is taken is reported by false and not by an exception, and the new file stays
    // usable: the next line publishes the same file under another name.
    EXPECT_FALSE(f.Publish(".hidden"));
    EXPECT_TRUE(f.Publish("x"));
    EXPECT_NE(f.Way(), TNewFile::nwLink);
    EXPECT_EQ(test::ReadFileBytes(mnt + "/.hidden"), "mine");
}

TEST_F(ExfatBatchTest, TwoBatchesInTwoProcessesCopyEveryPicture) {
    // Fewer pictures than in the run on the normal disk: 15 give 30 copies, up to number 29.
    RunTwoBatchesAtOnce(*this, mnt, 15);
}

// ---- what a failing batch tells -------------------------------------------------

TEST_F(BatchTest, ErrorNamesThePictureThenTheEngineTextUnchanged) {
    Source("a.jpg");
    test::WriteFileBytes(src + "/b.jpg", "not a picture");
    try {
        Run();
        FAIL() << "the batch went on";
    } catch (const EInvalidJPEGHeader& e) {
        // The picture's name is put in front only in what(); Message() keeps the engine's text
        // alone, so code that compares or translates it is not disturbed by the name.
        EXPECT_STREQ(e.what(), "b.jpg: JPEG header is not valid");
        EXPECT_EQ(e.Message(), "JPEG header is not valid");
    }
}

TEST(ExceptionText, FileNameMessageThenSystemReason) {
    EWriteError e(ENOSPC);
    EXPECT_STREQ(e.what(), "Stream write error: No space left on device");
    // Naming the file afterwards changes what(), so a caller further up can add the name while the
    // exception is on its way.
    e.SetFileName("IMG_0001.JPG");
    EXPECT_STREQ(e.what(), "IMG_0001.JPG: Stream write error: No space left on device");
    EXPECT_EQ(e.Message(), "Stream write error");
    EXPECT_EQ(e.SystemReason(), "No space left on device");
    // A reason the message already ends in is not repeated.
    EFOpenError open("/x/a.jpg", std::strerror(ENOENT));
    open.SetSystemReason(ENOENT);
    EXPECT_STREQ(open.what(), "Cannot open file \"/x/a.jpg\". No such file or directory");
}

// Opening a FIFO for reading normally waits until somebody opens it for writing, which would stop
// the batch forever. The batch must notice that it is not a regular file and refuse it.
TEST_F(BatchTest, SourceReplacedByAFifoIsRefusedWithoutHanging) {
    Source("a.jpg");
    Source("b.jpg");
    std::vector<std::string> items;
    FindFiles(src, "*.jpg", items);
    fs::remove(src + "/b.jpg");
    ASSERT_EQ(mkfifo((src + "/b.jpg").c_str(), 0600), 0);
    TBatch batch({ini, src, dst, {}, false}, cams, {}, observer);
    // Run in its own thread so that the test can stop waiting after 20 seconds; an exception from
    // the batch is kept and thrown again by get.
    auto run = std::async(std::launch::async, [&] { batch.Run(items); });
    if (run.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Unblock the reader so that the test ends, then fail.
        const int fd = open((src + "/b.jpg").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
        run.wait();
        FAIL() << "the batch hung on a FIFO";
    }
    try {
        run.get();
        FAIL() << "a FIFO was read as a picture";
    } catch (const EFOpenError& e) {
        EXPECT_THAT(e.what(), HasSubstr("b.jpg"));
        EXPECT_THAT(e.what(), HasSubstr("not a regular file"));
    }
    EXPECT_THAT(Listing(dst), ElementsAre("20120303_140509_AP.jpg"));
}

TEST_F(BatchTest, ResultCountsCopiedNumberedAndTheFinishedTextGivesThem) {
    Source("a.jpg");
    Source("b.jpg", {EncodeDateTime(2013, 1, 1, 0, 0, 0, 0), "", ""});
    TBatchResult first = Run();
    EXPECT_EQ(first.Copied, 2);
    EXPECT_EQ(first.Numbered, 0);
    TBatchResult second = Run();
    EXPECT_EQ(second.Copied, 2);
    // Both names were taken by the first run, so both copies of the second carry a number. A
    // numbered copy is counted in Copied as well, not in its place.
    EXPECT_EQ(second.Numbered, 2);
    EXPECT_EQ(second.Skipped, 0);
    EXPECT_EQ(FinishedText(second),
              "Proceso terminado.\n2 copiadas (2 con número añadido), 0 omitidas.");
}
