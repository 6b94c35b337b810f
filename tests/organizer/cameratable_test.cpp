#include "organizer/cameratable.h"
#include "platform/exceptions.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace lumbrel;
namespace fs = std::filesystem;

namespace {
std::vector<TCameraRow> RowsOf(const TCameraTable& t) {
    std::vector<TCameraRow> rows;
    rows.reserve(static_cast<size_t>(t.RowCount()));
    for (int i = 0; i < t.RowCount(); ++i)
        rows.push_back(t.Row(i));
    return rows;
}

// One SQL text against a file, for building odd files and looking inside ours.
std::string Sql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    std::string out;
    char* err = nullptr;
    sqlite3_exec(
        db, sql.c_str(),
        [](void* o, int n, char** vals, char**) {
            auto& s = *static_cast<std::string*>(o);
            for (int i = 0; i < n; ++i)
                s += std::string(vals[i] ? vals[i] : "") + "|";
            s += "\n";
            return 0;
        },
        &out, &err);
    sqlite3_free(err);
    sqlite3_close(db);
    return out;
}
} // namespace

TEST(CameraTable, LookupIsCaseInsensitiveWholeValueFirstMatch) {
    TCameraTable t;
    t.CreateDataSet();
    t.AppendRecord("CanonCanon EOS 5D", "Anna Puig", "Anna");
    t.AppendRecord("ÉCLAIRCam", "Joan", "");
    t.AppendRecord("canoncanon eos 5d", "Second", "S");
    ASSERT_NE(t.Lookup("CANONCanon EOS 5D"), nullptr);
    EXPECT_EQ(t.Lookup("CANONCanon EOS 5D")->Nom, "Anna Puig");
    EXPECT_EQ(t.IndexOf("canonCANON EOS 5D"), 0);
    EXPECT_EQ(t.Lookup("éclaircam")->Nom, "Joan");
    EXPECT_EQ(t.Lookup("CanonCanon EOS"), nullptr);
    EXPECT_EQ(t.Lookup("CanonCanon EOS 5D Mark II"), nullptr);
    EXPECT_EQ(t.Lookup(""), nullptr);
}

// Rows as users type them: an exact key wins; otherwise case and blanks do
// not count, nor the make said twice.
TEST(CameraTable, LookupFindsKeysAsUsersTypeThem) {
    TCameraTable t;
    t.CreateDataSet();
    t.AppendRecord("Canon EOS 40D", "Pere Vila", "Pere");
    t.AppendRecord("nikon corporation nikon d70", "Anna Puig", "Anna");
    t.AppendRecord("SONYDSC-RX100", "Joan", "");
    t.AppendRecord("Sony DSC-RX100", "Typed later", "");
    t.AppendRecord("EOS", "Nobody", "");
    struct TCase {
        const char* key;
        const char* author; // nullptr: no row
    };
    const TCase cases[] = {
        {"CanonCanon EOS 40D", "Pere Vila"},         // the make's repetition removed
        {"CANONCanon EOS 40D", "Pere Vila"},         // and case
        {"NIKON CORPORATIONNIKON D70", "Anna Puig"}, // blanks and case
        {"SONYDSC-RX100", "Joan"},                   // the exact key comes first
        {"CanonCanon EOS 5D", nullptr},              // another model
        {"CanonCanon EOS 40D Mark II", nullptr},     // still whole values only
        {"Canon", nullptr},
        {"", nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.key);
        const TCameraRow* row = t.Lookup(c.key);
        if (!c.author) {
            EXPECT_EQ(row, nullptr);
            continue;
        }
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->Nom, c.author);
    }
    // A make of 60 KB of one letter (a hostile picture) costs its length, not
    // thousands of long copies of it.
    const std::string huge(60000, 'a');
    EXPECT_EQ(t.Lookup(huge), nullptr);
    EXPECT_EQ(t.Lookup(huge + "EOS"), nullptr);
    EXPECT_EQ(t.Lookup("EOSEOS")->Nom, "Nobody");
    // A row typed with the make twice and blanks matches the joined key too.
    TCameraTable twice;
    twice.CreateDataSet();
    twice.AppendRecord("Canon Canon EOS 40D", "Pere Vila", "Pere");
    ASSERT_NE(twice.Lookup("CanonCanon EOS 40D"), nullptr);
    EXPECT_EQ(twice.IndexOf("CanonCanon EOS 40D"), 0);
}

TEST(CameraTable, LongValuesAreCutToTheFieldWithoutSplittingACharacter) {
    TCameraTable t;
    t.CreateDataSet();
    const std::string key = std::string(39, 'k') + "ñé";
    t.AppendRecord(key, std::string(50, 'n'), "ÀÉÎÕÜàéîõüÀÉÎÕÜàéîõüXYZ");
    EXPECT_EQ(t.Record(0).Camara, std::string(39, 'k') + "ñ");
    EXPECT_EQ(t.Record(0).Nom, std::string(40, 'n'));
    EXPECT_EQ(t.Record(0).Mot, "ÀÉÎÕÜàéîõüÀÉÎÕÜàéîõü");
    // The full key is looked up cut as it was stored, so it finds its row;
    // a shorter key is no prefix match.
    EXPECT_EQ(t.Lookup(key), &t.Record(0));
    EXPECT_EQ(t.Lookup(std::string(39, 'k')), nullptr);
}

TEST(CameraTable, FileKeepsRowsInOrderWithDuplicatesAndTheSchema) {
    test::TempDir dir;
    const std::string path = dir / "Cams.zzz";
    TCameraTable t;
    t.CreateDataSet();
    const std::vector<TCameraRow> rows = {
        {"Zeta", "Z", "z"}, {"Alfa", "A", "a"}, {"Zeta", "Z2", ""}, {"Ñandú", "Ñ", "ñ"}};
    for (const auto& r : rows)
        t.AppendRecord(r.Camara, r.Nom, r.Mot);
    EXPECT_TRUE(t.Modified());
    t.SaveToFile(path);
    EXPECT_FALSE(t.Modified());
    TCameraTable u;
    u.LoadFromFile(path);
    EXPECT_EQ(RowsOf(u), rows);
    EXPECT_FALSE(u.Modified());
    EXPECT_EQ(u.FileName(), "");
    EXPECT_EQ(Sql(path, "SELECT name, tbl_name FROM sqlite_master WHERE type='index'"),
              "CamsIndex1|Cams|\n");
    EXPECT_EQ(Sql(path, "SELECT name FROM pragma_index_info('CamsIndex1')"), "Camara|\nNom|\n");
    EXPECT_EQ(Sql(path, "SELECT name, type FROM pragma_table_info('Cams') WHERE name<>'Pos'"),
              "Camara|VARCHAR(40)|\nNom|VARCHAR(40)|\nMot|VARCHAR(20)|\nAjuste|VARCHAR(16)|\n");
    // Writing again replaces every row.
    u.First();
    u.Delete();
    u.SaveToFile(path);
    EXPECT_EQ(ReadCameraFile(path).size(), 3u);
}

TEST(CameraTable, DamagedOrForeignFileIsRefusedAndLeftAsItWas) {
    test::TempDir dir;
    // A good table file, then cut short.
    TCameraTable good;
    good.CreateDataSet();
    for (int i = 0; i < 300; ++i)
        good.AppendRecord("Cam" + std::to_string(i), "N", "M");
    good.SaveToFile(dir / "good.zzz");
    const std::string goodBytes = test::ReadFileBytes(dir / "good.zzz");
    test::WriteFileBytes(dir / "cut.zzz", goodBytes.substr(0, goodBytes.size() / 2));
    test::WriteFileBytes(dir / "text.zzz", "Camara,Nom,Mot\nCanon,Anna,A\n");
    test::WriteFileBytes(dir / "empty.zzz", "");
    fs::copy_file(test::DataFile("samples/Nikon_D70.jpg"), dir / "picture.zzz");
    Sql(dir / "other.zzz", "CREATE TABLE Other (x)");
    Sql(dir / "nopos.zzz", "CREATE TABLE Cams (Camara, Nom, Mot)");

    for (const char* name :
         {"cut.zzz", "text.zzz", "empty.zzz", "picture.zzz", "other.zzz", "nopos.zzz"}) {
        const std::string path = dir / name;
        const std::string before = test::ReadFileBytes(path);
        TCameraTable t;
        t.SetFileName(path);
        try {
            t.Open();
            FAIL() << name << " was opened";
        } catch (const EFOpenError& e) {
            EXPECT_NE(e.Message().find("Cannot open file \"" + path + "\". "), std::string::npos)
                << e.Message();
        }
        EXPECT_FALSE(t.Active());
        EXPECT_THROW(TCameraTable().LoadFromFile(path), EFOpenError);
        t.Close(); // a closed table writes nothing
        EXPECT_EQ(test::ReadFileBytes(path), before) << name;
        EXPECT_FALSE(fs::exists(path + "-journal")) << name;
    }
    EXPECT_THROW(TCameraTable().LoadFromFile(dir / "missing.zzz"), EFOpenError);
    EXPECT_THROW(TCameraTable().LoadFromFile(dir.Path().string()), EFOpenError);
}

TEST(CameraTable, ClosedTableRefusesWork) {
    TCameraTable t;
    try {
        t.Lookup("Canon");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Cannot perform this operation on a closed dataset");
    }
    EXPECT_THROW(t.Append(), EDatabaseError);
    EXPECT_THROW(t.Open(), EDatabaseError); // bound to no file
}

TEST(CameraTable, EditingStatesAsAGridUsesThem) {
    TCameraTable t;
    int changes = 0;
    t.OnChange = [&] { ++changes; };
    t.CreateDataSet();
    EXPECT_EQ(t.RecNo(), -1);
    EXPECT_THROW(t.Delete(), EDatabaseError);

    t.AppendRecord("A", "a", "");
    t.AppendRecord("C", "c", "");
    t.Last();
    t.Insert(); // before the current row
    EXPECT_EQ(t.State(), TTableState::dsInsert);
    EXPECT_EQ(t.RowCount(), 3);
    EXPECT_EQ(t.RecordCount(), 2);
    t.SetField(TCameraField::cfCamara, "B");
    EXPECT_EQ(t.Row(1).Camara, "B");
    EXPECT_EQ(t.Row(2).Camara, "C");
    t.Post();
    EXPECT_EQ(RowsOf(t), (std::vector<TCameraRow>{{"A", "a", ""}, {"B", "", ""}, {"C", "c", ""}}));

    // Edit, then cancel: nothing changes.
    t.First();
    t.SetField(TCameraField::cfNom, "changed");
    EXPECT_EQ(t.State(), TTableState::dsEdit);
    EXPECT_EQ(t.Field(TCameraField::cfNom), "changed");
    t.Cancel();
    EXPECT_EQ(t.Record(0).Nom, "a");

    // Moving away posts a changed row and cancels an unchanged new one.
    t.SetField(TCameraField::cfNom, "moved");
    t.Next();
    EXPECT_EQ(t.Record(0).Nom, "moved");
    t.Append();
    t.Prior();
    EXPECT_EQ(t.RecordCount(), 3);
    EXPECT_EQ(t.State(), TTableState::dsBrowse);

    // Delete removes the current row; deleting a new row only cancels it.
    int deletes = 0;
    t.AfterDelete = [&] { ++deletes; };
    t.SetRecNo(1);
    t.Delete();
    EXPECT_EQ(t.Record(1).Camara, "C");
    t.Append();
    t.Delete();
    EXPECT_EQ(deletes, 1);
    EXPECT_EQ(t.RecordCount(), 2);
    EXPECT_GT(changes, 10);
}

TEST(CameraTable, BoundTableWritesAtCloseOnlyWhenChangedOrMissing) {
    test::TempDir dir;
    const std::string path = dir / "Cams.zzz";
    TCameraTable t;
    t.SetFileName(path);
    t.CreateDataSet();
    t.Close(); // empty and unchanged: nothing to write, the file stays missing
    EXPECT_FALSE(fs::exists(path));
    t.CreateDataSet();
    t.AppendRecord("Canon", "A", "");
    t.Close(); // changed: written
    EXPECT_EQ(ReadCameraFile(path).size(), 1u);
    WriteCameraFile(path, {});

    t.Open();
    WriteCameraFile(path, {{"Other", "program", ""}}); // someone else saves meanwhile
    t.Close(); // unchanged: not written, the other program's rows stay
    EXPECT_EQ(ReadCameraFile(path).size(), 1u);

    t.Open();
    t.AppendRecord("Mine", "", "");
    t.Append();
    t.SetField(TCameraField::cfCamara, "being edited");
    t.Close(); // changed: written, the row being edited dropped
    EXPECT_EQ(ReadCameraFile(path),
              (std::vector<TCameraRow>{{"Other", "program", ""}, {"Mine", "", ""}}));
}

TEST(CameraTable, FailedWriteAtCloseKeepsTheTableOpen) {
    test::TempDir dir;
    fs::create_directory(dir / "gone");
    TCameraTable t;
    t.SetFileName(dir / "gone/Cams.zzz");
    t.CreateDataSet();
    t.AppendRecord("Canon", "A", "");
    fs::remove(dir / "gone");
    EXPECT_THROW(t.Close(), EFCreateError);
    EXPECT_TRUE(t.Active());
    EXPECT_EQ(t.RecordCount(), 1);
    fs::create_directory(dir / "gone");
    t.Close();
    EXPECT_EQ(ReadCameraFile(dir / "gone/Cams.zzz").size(), 1u);
}

// A reader in another process never sees a half-written table.
TEST(CameraTable, ReaderInAnotherProcessNeverSeesATornTable) {
    test::TempDir dir;
    const std::string path = dir / "Cams.zzz";
    const std::string stop = dir / "stop";
    std::vector<TCameraRow> a, b;
    for (int i = 0; i < 600; ++i)
        a.push_back({"A" + std::to_string(i), std::string(30, 'a'), "a"});
    for (int i = 0; i < 250; ++i)
        b.push_back({"B" + std::to_string(i), std::string(30, 'b'), "b"});
    WriteCameraFile(path, a);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int reads = 0;
        try {
            while (!fs::exists(stop) || reads == 0) {
                const std::vector<TCameraRow> rows = ReadCameraFile(path);
                if (rows != a && rows != b) _exit(1);
                ++reads;
            }
        } catch (...) {
            _exit(2);
        }
        _exit(0);
    }
    for (int i = 0; i < 60; ++i)
        WriteCameraFile(path, i % 2 ? a : b);
    test::WriteFileBytes(stop, "");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: torn table read, 2: read failed";
}

// Two programs (two tables over one file) save in turns: each writes only
// its own changes onto the rows the file holds, so neither loses the
// other's rows.
TEST(CameraTable, InterleavedSavesOfTwoProgramsKeepBothRows) {
    test::TempDir dir;
    const std::string path = dir / "Cams.zzz";
    WriteCameraFile(path, {{"Shared", "S", ""}, {"Gone", "G", ""}});
    TCameraTable organizer, configurator;
    organizer.SetFileName(path);
    organizer.Open();
    configurator.LoadFromFile(path);

    configurator.AppendRecord("Nikon", "Pere", "P");
    configurator.SaveToFile(path);
    organizer.AppendRecord("Canon", "Anna", "A");
    organizer.Last();
    organizer.Prior();
    organizer.Delete(); // "Gone"
    organizer.Close();
    EXPECT_EQ(ReadCameraFile(path),
              (std::vector<TCameraRow>{
                  {"Shared", "S", ""}, {"Nikon", "Pere", "P"}, {"Canon", "Anna", "A"}}));

    // The configurator saves again (an edit) after the organizer's close: the
    // organizer's row stays and the row deleted there does not come back.
    configurator.First();
    configurator.SetField(TCameraField::cfNom, "Shared author");
    configurator.Post();
    configurator.SaveToFile(path);
    const std::vector<TCameraRow> expected = {
        {"Shared", "Shared author", ""}, {"Nikon", "Pere", "P"}, {"Canon", "Anna", "A"}};
    EXPECT_EQ(ReadCameraFile(path), expected);
    // After a save the table shows what the file holds.
    EXPECT_EQ(RowsOf(configurator), expected);
}

// The organizer takes in what the configurator saved while it was open:
// its own unsaved rows stay, unsaved, and reach the file at its close.
TEST(CameraTable, ReloadTakesTheOtherProgramsRowsAndKeepsItsOwnUnsaved) {
    test::TempDir dir;
    const std::string path = dir / "Cams.zzz";
    WriteCameraFile(path, {{"Shared", "S", ""}, {"Gone", "G", ""}});
    TCameraTable organizer;
    organizer.SetFileName(path);
    organizer.Open();
    organizer.AppendRecord("Canon", "Anna", "A");
    organizer.Reload(); // nothing new in the file
    EXPECT_EQ(
        RowsOf(organizer),
        (std::vector<TCameraRow>{{"Shared", "S", ""}, {"Gone", "G", ""}, {"Canon", "Anna", "A"}}));

    WriteCameraFile(path, {{"Shared", "S", ""}, {"Nikon", "Pere", "P"}});
    organizer.Reload();
    const std::vector<TCameraRow> merged = {
        {"Shared", "S", ""}, {"Nikon", "Pere", "P"}, {"Canon", "Anna", "A"}};
    EXPECT_EQ(RowsOf(organizer), merged);
    EXPECT_EQ(organizer.Lookup("Nikon")->Mot, "P");
    EXPECT_TRUE(organizer.Modified());
    EXPECT_EQ(ReadCameraFile(path).size(), 2u); // nothing written
    organizer.Close();
    EXPECT_EQ(ReadCameraFile(path), merged);

    // Unchanged here, a reload leaves nothing to save; a file gone changes nothing.
    TCameraTable reader;
    reader.SetFileName(path);
    reader.Open();
    WriteCameraFile(path, {{"Only", "O", ""}});
    reader.Reload();
    EXPECT_EQ(RowsOf(reader), (std::vector<TCameraRow>{{"Only", "O", ""}}));
    EXPECT_FALSE(reader.Modified());
    fs::remove(path);
    reader.Reload();
    EXPECT_EQ(RowsOf(reader), (std::vector<TCameraRow>{{"Only", "O", ""}}));
    reader.Close();
    // A damaged file is said, and the rows stay.
    TCameraTable damaged;
    WriteCameraFile(path, {{"Only", "O", ""}});
    damaged.SetFileName(path);
    damaged.Open();
    test::WriteFileBytes(path, "not a table");
    EXPECT_THROW(damaged.Reload(), EFOpenError);
    EXPECT_EQ(damaged.RecordCount(), 1);
    damaged.CloseWithoutSaving();
}

TEST(CameraTable, KeyLongerThanItsFieldIsFoundCutTheSameWay) {
    test::TempDir dir;
    const std::string path = dir / "Cams.zzz";
    const std::string kodak = "EASTMAN KODAK COMPANYKODAK CX7530 ZOOM DIGITAL CAMERA"; // 53
    ASSERT_GT(kodak.size(), 40u);
    TCameraTable t;
    t.SetFileName(path);
    t.CreateDataSet();
    t.AppendRecord(kodak, "Anna", "A");
    t.Close();
    t.Open();
    ASSERT_EQ(t.Record(0).Camara.size(), 40u);
    ASSERT_NE(t.Lookup(kodak), nullptr);
    EXPECT_EQ(t.Lookup(kodak)->Nom, "Anna");
    EXPECT_EQ(t.IndexOf(kodak), 0);
    // Another camera sharing only the first 39 characters is not that row.
    EXPECT_EQ(t.Lookup(kodak.substr(0, 39)), nullptr);
}
