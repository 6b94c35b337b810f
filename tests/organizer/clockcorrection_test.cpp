// Clock corrections: their text, and their column in the camera table file,
// which older files lack and older programs do not know.
#include "organizer/cameratable.h"
#include "organizer/timeshift.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

using namespace lumbrel;

namespace {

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
    if (err) out += std::string("error: ") + err;
    sqlite3_free(err);
    sqlite3_close(db);
    return out;
}

// The table as a program without the column writes it.
constexpr char kOlderTable[] =
    "CREATE TABLE Cams (Pos INTEGER PRIMARY KEY, Camara VARCHAR(40) NOT NULL DEFAULT '',"
    " Nom VARCHAR(40) NOT NULL DEFAULT '', Mot VARCHAR(20) NOT NULL DEFAULT '');"
    "CREATE INDEX CamsIndex1 ON Cams (Camara, Nom);"
    "INSERT INTO Cams VALUES (1, 'CanonCanon EOS 40D', 'Anna Puig', 'AP');"
    "INSERT INTO Cams VALUES (2, 'NIKON CORPORATIONNIKON D90', 'Pere Vila', 'Pere');";
// What a program without the column reads and writes.
constexpr char kOlderSelect[] = "SELECT Camara, Nom, Mot FROM Cams ORDER BY Pos";

TEST(TimeShift, ReadsSignedHoursMinutesAndSeconds) {
    const struct {
        const char* text;
        std::optional<int64_t> seconds;
        const char* written; // TimeShiftText of the value
    } cases[] = {
        {"", 0, ""},
        {"  ", 0, ""},
        {"+01:00", 3600, "+01:00"},
        {"-00:03:20", -200, "-00:03:20"},
        {"1:30", 5400, "+01:30"},
        {" -2:00 ", -7200, "-02:00"},
        {"+00:00", 0, ""},
        {"+00:00:01", 1, "+00:00:01"},
        // A clock never set: years off.
        {"+210384:00", 210384LL * 3600, "+210384:00"},
        {"-999999:59:59", -timeshift::kMaxSeconds, "-999999:59:59"},
        {"+1000000:00", std::nullopt, nullptr},
        {"+01:60", std::nullopt, nullptr},
        {"+01:00:60", std::nullopt, nullptr},
        {"+1:5", std::nullopt, nullptr},
        {"01", std::nullopt, nullptr},
        {"+:30", std::nullopt, nullptr},
        {"++01:00", std::nullopt, nullptr},
        {"+01:00:", std::nullopt, nullptr},
        {"+01:00 h", std::nullopt, nullptr},
        {"1h", std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseTimeShift(c.text), c.seconds);
        if (c.written) {
            EXPECT_EQ(TimeShiftText(*c.seconds), c.written);
            EXPECT_EQ(ParseTimeShift(TimeShiftText(*c.seconds)), c.seconds);
        }
    }
}

TEST(ClockCorrectionColumn, OlderTableOpensWithoutCorrectionsAndGainsTheColumnWhenWritten) {
    test::TempDir dir;
    const std::string path = dir / "Cams.zzz";
    Sql(path, kOlderTable);
    TCameraTable t;
    t.SetFileName(path);
    t.Open();
    ASSERT_EQ(t.RecordCount(), 2);
    EXPECT_EQ(t.Record(0).Ajuste, "");
    EXPECT_EQ(t.Record(1), (TCameraRow{"NIKON CORPORATIONNIKON D90", "Pere Vila", "Pere", ""}));
    // Opening changed nothing in the file.
    EXPECT_EQ(Sql(path, "SELECT count(*) FROM pragma_table_info('Cams') WHERE name='Ajuste'"),
              "0|\n");

    t.First();
    t.SetField(TCameraField::cfAjuste, "+01:00");
    t.Post();
    t.Close();
    EXPECT_EQ(Sql(path, "SELECT Camara, Ajuste FROM Cams ORDER BY Pos"),
              "CanonCanon EOS 40D|+01:00|\nNIKON CORPORATIONNIKON D90||\n");
    EXPECT_EQ(Sql(path, "SELECT type, \"notnull\", dflt_value FROM pragma_table_info('Cams') "
                        "WHERE name='Ajuste'"),
              "VARCHAR(16)|1|''|\n");
    // A program that does not know the column reads its three and may add a
    // row naming only them; the new row has no correction.
    EXPECT_EQ(Sql(path, kOlderSelect),
              "CanonCanon EOS 40D|Anna Puig|AP|\nNIKON CORPORATIONNIKON D90|Pere Vila|Pere|\n");
    EXPECT_EQ(Sql(path, "INSERT INTO Cams (Pos, Camara, Nom, Mot) VALUES (3, 'Leica', 'Lluc', "
                        "'L')"),
              "");
    EXPECT_EQ(ReadCameraFile(path).back(), (TCameraRow{"Leica", "Lluc", "L", ""}));
    EXPECT_EQ(ReadCameraFile(path).front().Ajuste, "+01:00");
}

TEST(ClockCorrectionColumn, SavesOfTwoProgramsKeepEachOthersCorrectionsAndRows) {
    test::TempDir dir;
    const std::string path = dir / "Cams.zzz";
    WriteCameraFile(path, {{"Canon", "Anna", "A", ""}, {"Nikon", "Pere", "P", "-00:03:20"}});
    TCameraTable organizer, configurator;
    organizer.SetFileName(path);
    organizer.Open();
    configurator.LoadFromFile(path);
    EXPECT_EQ(configurator.Record(1).Ajuste, "-00:03:20");

    // The configurator corrects the Canon's clock; the organizer registers
    // another camera and clears the Nikon's correction meanwhile.
    configurator.First();
    configurator.SetField(TCameraField::cfAjuste, "+01:00");
    configurator.Post();
    configurator.SaveToFile(path);
    organizer.AppendRecord("Sony", "Jordi", "J");
    organizer.SetRecNo(1);
    organizer.SetField(TCameraField::cfAjuste, "");
    organizer.Post();
    organizer.Close();
    const std::vector<TCameraRow> expected = {
        {"Canon", "Anna", "A", "+01:00"}, {"Nikon", "Pere", "P", ""}, {"Sony", "Jordi", "J", ""}};
    EXPECT_EQ(ReadCameraFile(path), expected);
    // Saving again after the organizer: nothing of it is lost.
    configurator.SaveToFile(path);
    EXPECT_EQ(ReadCameraFile(path), expected);
}

TEST(ClockCorrectionColumn, CorrectionsLeftOutByAProgramThatDoesNotKnowThemComeBack) {
    test::TempDir dir;
    const std::string path = dir / "Cams.zzz";
    WriteCameraFile(path, {{"CanonCanon EOS 40D", "Anna Puig", "AP", "+01:00"},
                           {"NIKON CORPORATIONNIKON D90", "Pere Vila", "Pere", "-00:03:20"}});
    TCameraTable organizer;
    organizer.SetFileName(path);
    organizer.Open();
    // An older program writes the table as it knows it, adding a camera.
    Sql(path, std::string("DROP TABLE Cams;") + kOlderTable +
                  "INSERT INTO Cams VALUES (3, 'Leica', 'Lluc', 'L');");
    EXPECT_EQ(ReadCameraFile(path)[0].Ajuste, "");
    // This program's save brings the corrections back to the rows that
    // program kept, and keeps its row; an edit here is not doubled.
    organizer.SetRecNo(1);
    organizer.SetField(TCameraField::cfAjuste, "-00:04:00");
    organizer.Post();
    organizer.Close();
    EXPECT_EQ(
        ReadCameraFile(path),
        (std::vector<TCameraRow>{{"CanonCanon EOS 40D", "Anna Puig", "AP", "+01:00"},
                                 {"NIKON CORPORATIONNIKON D90", "Pere Vila", "Pere", "-00:04:00"},
                                 {"Leica", "Lluc", "L", ""}}));
}

TEST(ClockCorrectionColumn, ValueLongerThanItsFieldIsCut) {
    test::TempDir dir;
    const std::string path = dir / "Cams.zzz";
    Sql(path, kOlderTable);
    Sql(path, "ALTER TABLE Cams ADD COLUMN Ajuste VARCHAR(16) NOT NULL DEFAULT '';"
              "UPDATE Cams SET Ajuste = '+01:00:00 and a lot more' WHERE Pos = 1;");
    EXPECT_EQ(ReadCameraFile(path).front().Ajuste, "+01:00:00 and a ");
}

} // namespace
