/*
 * Exercises how camera rows move from sections of the settings file into the camera table, and
 * when that table reaches the disk. A test typically writes the starting files into a temporary
 * folder, opens the table as the organizer, the configurator or a mere reader, acts on it, and
 * then compares the bytes or rows on disk. The organizer's table is bound to its file and is
 * written at close if changed. The configurator edits a loaded copy that is written on deletion or
 * on request, unless the table is new. A migration has to write the rows before it erases their
 * sections, so a failure in between costs nothing. Registration is checked on tables held in
 * memory.
 */
#include "organizer/cameraauthors.h"
#include "platform/exceptions.h"
#include "platform/inifile.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace lumbrel;
namespace fs = std::filesystem;

namespace {
// Counts BeginBusy/EndBusy calls, as a window's cursor counter would.
struct TBusyCounter {
    int begins = 0, ends = 0;
    // Both hooks capture this, so the counter has to stay alive, at the same address, for as long
    // as anything may call them.
    TBusyHooks Hooks() {
        return {[this] { ++begins; }, [this] { ++ends; }};
    }
};

// The tests compare this text byte for byte, blank lines included. [FFFF] has neither Nom nor Mot
// and is expected to survive each migration; the last section lacks Mot, which has to give an
// empty field and not an error.
const char kLegacyIni[] = "[opcions]\nCarpetaOrigen=/fotos\n\n"
                          "[CanonCanon EOS 5D]\nNom=Anna Puig\nMot=Anna\n\n"
                          "[FFFF]\nx=1\n\n"
                          "[NIKON CORPORATIONNIKON D90]\nNom=Pere\n";

// The rows stand in the order of their sections, which the comparisons of whole vectors depend on.
const std::vector<TCameraRow> kMigrated = {{"CanonCanon EOS 5D", "Anna Puig", "Anna"},
                                           {"NIKON CORPORATIONNIKON D90", "Pere", ""}};
} // namespace

TEST(CameraAuthors, EmptyTableTakesOverLegacySectionsAndErasesThem) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "Lumbrel.ini", kLegacyIni);
    TCameraTable t;
    TBusyCounter busy;
    OpenOrganizerCameraTable(t, dir / "Cams.zzz", dir / "Lumbrel.ini", busy.Hooks());
    std::vector<TCameraRow> rows;
    rows.reserve(static_cast<size_t>(t.RecordCount()));
    for (int i = 0; i < t.RecordCount(); ++i)
        rows.push_back(t.Record(i));
    EXPECT_EQ(rows, kMigrated);
    // Each erased section takes its trailing blank line with it, while the text of the sections
    // that stay is untouched.
    EXPECT_EQ(test::ReadFileBytes(dir / "Lumbrel.ini"),
              "[opcions]\nCarpetaOrigen=/fotos\n\n[FFFF]\nx=1\n\n");
    // One busy period covers the whole migration: two sections are taken over, but begins is 1.
    EXPECT_EQ(busy.begins, 1);
    EXPECT_EQ(busy.ends, 1);
    // The rows reached the table file before the sections were erased.
    EXPECT_EQ(ReadCameraFile(dir / "Cams.zzz"), kMigrated);
    t.Close();
    // Closing after the migration must neither drop the rows nor write them a second time.
    EXPECT_EQ(ReadCameraFile(dir / "Cams.zzz"), kMigrated);
}

TEST(CameraAuthors, TableWithRowsLeavesLegacySectionsAlone) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "Lumbrel.ini", kLegacyIni);
    // Sony matches neither camera section, so both stay. Had a row matched one, that section would
    // be erased even though the table is not empty, as the test of the stopped migration shows.
    WriteCameraFile(dir / "Cams.zzz", {{"Sony", "S", ""}});
    TCameraTable t;
    OpenOrganizerCameraTable(t, dir / "Cams.zzz", dir / "Lumbrel.ini");
    EXPECT_EQ(t.RecordCount(), 1);
    EXPECT_EQ(test::ReadFileBytes(dir / "Lumbrel.ini"), kLegacyIni);
}

TEST(CameraAuthors, BusyEndsWhenTheMigrationFails) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "Lumbrel.ini", kLegacyIni);
    // This table is never opened, so the migration fails with a database error once the busy
    // period has begun. EndBusy therefore has to run while the exception leaves the function, or
    // the window would stay busy.
    TCameraTable closed;
    TBusyCounter busy;
    EXPECT_THROW(CamsAfterOpen(closed, dir / "Lumbrel.ini", dir / "Cams.zzz", busy.Hooks()),
                 EDatabaseError);
    EXPECT_EQ(busy.begins, 1);
    EXPECT_EQ(busy.ends, 1);
    EXPECT_EQ(test::ReadFileBytes(dir / "Lumbrel.ini"), kLegacyIni);
}

// The three blocks share one path and depend on their order: the file is missing in the first,
// appears during the second, and supplies the third with its "Other" row.
TEST(CameraAuthors, OrganizerWritesAtCloseOnlyWhenChangedOrMissing) {
    test::TempDir dir;
    const std::string ini = dir / "Lumbrel.ini", path = dir / "Cams.zzz";
    {
        // No file and nothing to migrate: an empty table, and nothing to
        // write at close.
        TCameraTable t;
        OpenOrganizerCameraTable(t, path, ini);
        EXPECT_TRUE(t.Active());
        EXPECT_EQ(t.FileName(), path);
        t.Close();
        EXPECT_FALSE(fs::exists(path));
    }
    {
        // Unchanged: not written, so another program's save in between stays.
        TCameraTable t;
        OpenOrganizerCameraTable(t, path, ini);
        // The table was opened while the file was missing and is still empty. If closing wrote it
        // regardless, this row would be lost.
        WriteCameraFile(path, {{"Other", "O", ""}});
        t.Close();
        EXPECT_EQ(ReadCameraFile(path).size(), 1u);
    }
    {
        // A registered camera is written at close.
        TCameraTable t;
        OpenOrganizerCameraTable(t, path, ini);
        // The third field comes from the name: "Anna Puig" is cut at its first blank, which stores
        // "Anna" as Mot.
        EXPECT_EQ(RegisterCameraAuthor(t, "Canon", "Anna Puig").Result,
                  TRegistrationResult::rrRegistered);
        t.Close();
        EXPECT_EQ(ReadCameraFile(path),
                  (std::vector<TCameraRow>{{"Other", "O", ""}, {"Canon", "Anna Puig", "Anna"}}));
    }
}

TEST(CameraAuthors, OrganizerWithDamagedFileHasNoTableAndWritesNothing) {
    test::TempDir dir;
    const std::string path = dir / "Cams.zzz";
    test::WriteFileBytes(path, "damaged");
    TCameraTable t;
    EXPECT_THROW(OpenOrganizerCameraTable(t, path, dir / "Lumbrel.ini"), EFOpenError);
    // The failed open left the table closed, so registering throws here instead of starting an
    // empty table that could later replace the damaged file.
    EXPECT_THROW(RegisterCameraAuthor(t, "Canon", "A"), EDatabaseError);
    // Closing a table that never opened is allowed and writes nothing.
    t.Close();
    EXPECT_EQ(test::ReadFileBytes(path), "damaged");
}

TEST(CameraAuthors, ConfiguratorLeavingWithoutSaveKeepsTheFile) {
    test::TempDir dir;
    const std::string path = dir / "Cams.zzz";
    WriteCameraFile(path, {{"Sony", "S", ""}});
    TConfiguratorCameras c(dir / "Lumbrel.ini", path);
    c.OpenCameraTable();
    EXPECT_EQ(c.Cams().FileName(), ""); // loaded, not bound
    c.Cams().AppendRecord("Canon", "C", "");
    c.Cams().First();
    // Two kinds of pending work now exist, an appended row and a row still in its edit state.
    // Close has to discard both, since SaveTableOnClose was not set.
    c.Cams().SetField(TCameraField::cfNom, "edited");
    c.Close(); // "Salir" or "Cancelar cambios"
    EXPECT_EQ(ReadCameraFile(path), (std::vector<TCameraRow>{{"Sony", "S", ""}}));
}

TEST(CameraAuthors, ConfiguratorDeletionWritesAtOnceWithEarlierAdditions) {
    test::TempDir dir;
    const std::string path = dir / "Cams.zzz";
    WriteCameraFile(path, {{"Sony", "S", ""}, {"Leica", "L", ""}});
    TConfiguratorCameras c(dir / "Lumbrel.ini", path);
    c.OpenCameraTable();
    c.Cams().AppendRecord("Canon", "C", "");
    c.Cams().First();
    // Deleting the current row, Sony, saves the table at once. The Canon row, until now only in
    // memory, goes to the file with it.
    c.Cams().Delete();
    EXPECT_EQ(ReadCameraFile(path),
              (std::vector<TCameraRow>{{"Leica", "L", ""}, {"Canon", "C", ""}}));
    // SaveTableOnClose is not set, so this close leaves in place what the deletion wrote.
    c.Close();
    EXPECT_EQ(ReadCameraFile(path).size(), 2u);
}

TEST(CameraAuthors, ConfiguratorSaveWritesAndPostsTheRowBeingEdited) {
    test::TempDir dir;
    const std::string path = dir / "Cams.zzz";
    WriteCameraFile(path, {{"Sony", "S", ""}});
    TConfiguratorCameras c(dir / "Lumbrel.ini", path);
    c.OpenCameraTable();
    c.Cams().Append();
    c.Cams().SetField(TCameraField::cfCamara, "Canon");
    // The flag has to be set before Close, which reads it to decide whether the row still being
    // inserted is posted or dropped.
    c.SaveTableOnClose = true; // "Guardar configuración"
    c.Close();
    EXPECT_EQ(ReadCameraFile(path),
              (std::vector<TCameraRow>{{"Sony", "S", ""}, {"Canon", "", ""}}));
}

TEST(CameraAuthors, ConfiguratorNewTableIsWrittenHoweverTheWindowCloses) {
    for (const bool save : {false, true}) {
        test::TempDir dir;
        test::WriteFileBytes(dir / "Lumbrel.ini", kLegacyIni);
        const std::string path = dir / "Cams.zzz";
        TBusyCounter busy;
        TConfiguratorCameras c(dir / "Lumbrel.ini", path, busy.Hooks());
        c.OpenCameraTable();
        // Unlike a table loaded from an existing file, a new one is bound to its path, and that is
        // why it is written even if the user does not save.
        EXPECT_EQ(c.Cams().FileName(), path);
        EXPECT_EQ(c.Cams().RecordCount(), 2); // migrated into the new table
        c.Cams().Append();
        c.Cams().SetField(TCameraField::cfCamara, "being edited");
        c.SaveTableOnClose = save;
        c.Close();
        std::vector<TCameraRow> expected = kMigrated;
        // The flag decides only the fate of the unposted row: with false the file holds the two
        // migrated rows, with true it holds three.
        if (save) expected.push_back({"being edited", "", ""});
        EXPECT_EQ(ReadCameraFile(path), expected) << save;
        EXPECT_EQ(busy.begins, busy.ends);
    }
}

TEST(CameraAuthors, ConfiguratorRefusesADamagedFile) {
    test::TempDir dir;
    const std::string path = dir / "Cams.zzz";
    // These 15 bytes begin like the header of a SQLite database but end long before it is
    // complete, so a check of the opening text alone would be fooled.
    test::WriteFileBytes(path, "SQLite format 3");
    TBusyCounter busy;
    TConfiguratorCameras c(dir / "Lumbrel.ini", path, busy.Hooks());
    EXPECT_THROW(c.OpenCameraTable(), EFOpenError);
    EXPECT_EQ(busy.begins, busy.ends);
    // Even a request to save must not write after a failed open, or an empty table would replace
    // the user's file.
    c.SaveTableOnClose = true;
    c.Close();
    EXPECT_EQ(test::ReadFileBytes(path), "SQLite format 3");
}

TEST(CameraAuthors, RegistrationOutcomes) {
    TCameraTable t;
    // The table gets no file name, so the registrations stay in memory.
    t.CreateDataSet();
    t.AppendRecord("CanonCanon EOS 5D", "Anna", "");
    TBusyCounter busy;

    const TRegistration none = RegisterCameraAuthor(t, "", "Pere Vila", busy.Hooks());
    EXPECT_EQ(none.Result, TRegistrationResult::rrNoCamera);
    EXPECT_EQ(none.Message,
              "La imagen seleccionada no contiene información sobre la cámara que la capturó, "
              "por lo que no puede guardar el autor relacionado a ninguna cámara.");
    // The empty key is rejected before any work starts, so the hooks are not called.
    EXPECT_EQ(busy.begins, 0);

    // The make differs from the stored key in case only, which still counts as the same camera.
    // The second author is not stored.
    const TRegistration dup =
        RegisterCameraAuthor(t, std::string("CANON") + "Canon EOS 5D", "Pere Vila", busy.Hooks());
    EXPECT_EQ(dup.Result, TRegistrationResult::rrAlreadyRegistered);
    EXPECT_EQ(dup.Message, "Esta cámara ya está registrada.");
    EXPECT_EQ(t.RecordCount(), 1);

    const TRegistration ok =
        RegisterCameraAuthor(t, "NIKON CORPORATIONNIKON D90", "Pere Vila", busy.Hooks());
    EXPECT_EQ(ok.Result, TRegistrationResult::rrRegistered);
    EXPECT_EQ(ok.Message, "");
    EXPECT_EQ(t.Record(1), (TCameraRow{"NIKON CORPORATIONNIKON D90", "Pere Vila", "Pere"}));
    RegisterCameraAuthor(t, "Sony", "Pere", busy.Hooks());
    EXPECT_EQ(t.Record(2), (TCameraRow{"Sony", "Pere", ""}));
    // The three calls with a key count, the refused duplicate included; the call without a camera
    // does not.
    EXPECT_EQ(busy.begins, 3);
    EXPECT_EQ(busy.ends, 3);
}

TEST(CameraAuthors, PseudonymIsTextUpToTheFirstBlank) {
    EXPECT_EQ(RegisteredPseudonymOf("Pere Vila i Soler"), "Pere");
    // A name without a blank gives no pseudonym, rather than the whole name repeated.
    EXPECT_EQ(RegisteredPseudonymOf("Pere"), "");
    // The first blank is at position 0, so the text before it is empty; leading blanks are not
    // skipped.
    EXPECT_EQ(RegisteredPseudonymOf(" Pere"), "");
    EXPECT_EQ(RegisteredPseudonymOf(""), "");
}

TEST(CameraAuthors, ReadingOnlyTakesLegacyCamerasWithoutChangingAnything) {
    test::TempDir dir;
    const std::string ini = dir / "Lumbrel.ini";
    const std::string settingsText =
        "[opcions]\nAutors=Cams.zzz\n[CanonCanon EOS 40D]\nNom=Pere Vila\nMot=Pere\n";
    test::WriteFileBytes(ini, settingsText);
    TCameraTable table;
    OpenCameraTableForReading(table, dir / "Cams.zzz", ini);
    ASSERT_EQ(table.RecordCount(), 1);
    EXPECT_EQ(table.Lookup("canoncanon eos 40d")->Mot, "Pere");
    // The row came from the settings file and exists only in memory. Closing must not save it,
    // which the next two checks confirm.
    table.Close();
    EXPECT_EQ(test::ReadFileBytes(ini), settingsText);
    EXPECT_FALSE(std::filesystem::exists(dir / "Cams.zzz"));
}

TEST(CameraAuthors, MigrationLosesNothingWhenTheTableCannotBeWritten) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "Lumbrel.ini", kLegacyIni);
    TCameraTable t;
    // The table's folder is missing: its write fails, the sections stay.
    EXPECT_THROW(OpenOrganizerCameraTable(t, dir / "gone/Cams.zzz", dir / "Lumbrel.ini"),
                 EFCreateError);
    // The erasing step comes after the table's write and is not reached when that write throws.
    EXPECT_EQ(test::ReadFileBytes(dir / "Lumbrel.ini"), kLegacyIni);
    // Once the table can be written, the next start takes them over.
    TCameraTable again;
    OpenOrganizerCameraTable(again, dir / "Cams.zzz", dir / "Lumbrel.ini");
    // The table is still open here, so the rows were written during the migration and not by a
    // later close.
    EXPECT_EQ(ReadCameraFile(dir / "Cams.zzz"), kMigrated);
}

TEST(CameraAuthors, MigrationOnlyFromOurSettingsFileAndNoKeyTwice) {
    test::TempDir dir;
    // Another program's INI file: its sections are no cameras.
    const std::string foreign = "[Settings]\nNom=x\n[Window]\nMot=y\n";
    test::WriteFileBytes(dir / "other.ini", foreign);
    // Sections with Nom or Mot are not enough to make a migration: the file itself has to be
    // recognized as the program's settings first.
    EXPECT_FALSE(IsLumbrelSettingsFile(dir / "other.ini"));
    TCameraTable t;
    OpenOrganizerCameraTable(t, dir / "Cams.zzz", dir / "other.ini");
    EXPECT_EQ(t.RecordCount(), 0);
    EXPECT_EQ(test::ReadFileBytes(dir / "other.ini"), foreign);
    t.Close();
    EXPECT_FALSE(fs::exists(dir / "Cams.zzz"));

    // The same camera twice (names differ in case only) gives one row.
    test::WriteFileBytes(dir / "Lumbrel.ini", "[opcions]\n[Canon]\nNom=A\n[CANON]\nNom=B\n");
    EXPECT_TRUE(IsLumbrelSettingsFile(dir / "Lumbrel.ini"));
    TCameraTable u;
    OpenOrganizerCameraTable(u, dir / "Cams.zzz", dir / "Lumbrel.ini");
    // The first section wins, so the author is A and not B. Both sections are erased all the same,
    // since the table now holds their camera.
    EXPECT_EQ(ReadCameraFile(dir / "Cams.zzz"), (std::vector<TCameraRow>{{"Canon", "A", ""}}));
    EXPECT_EQ(test::ReadFileBytes(dir / "Lumbrel.ini"), "[opcions]\n");
}

TEST(CameraAuthors, LongCameraKeyIsRegisteredOnce) {
    TCameraTable t;
    t.CreateDataSet();
    // The key has 45 characters and the field holds 40, so it is stored as far as "MP3". A lookup
    // has to cut the key the same way, or the second registration would miss the row and add a
    // duplicate.
    const std::string samsung = "SAMSUNG TECHWIN CO., LTD.Digimax i50 MP3 (A)x"; // > 40
    ASSERT_GT(samsung.size(), 40u);
    EXPECT_EQ(RegisterCameraAuthor(t, samsung, "Anna Puig").Result,
              TRegistrationResult::rrRegistered);
    EXPECT_EQ(RegisterCameraAuthor(t, samsung, "Anna Puig").Result,
              TRegistrationResult::rrAlreadyRegistered);
    EXPECT_EQ(t.RecordCount(), 1);
}

// A migration stopped between writing the table and erasing the sections
// (killed) leaves them, and maybe its temporary file: the next start, by
// either program, erases the sections whose cameras the table holds and the
// temporary file; the sections of cameras it does not hold stay.
TEST(CameraAuthors, LeftoversOfAStoppedMigrationAreCleanedAtTheNextStart) {
    // A child that exits at once supplies the number of a process that is no longer running, as a
    // killed program would leave in its file name.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    // Until it is waited for, an ended child still occupies its process number, so this has to
    // come before the number is used.
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    // For a child numbered 1234 the name is ".Lumbrel.ini.1234.0.tmp".
    const std::string leftover = ".Lumbrel.ini." + std::to_string(child) + ".0.tmp";
    // Only the Canon section goes. The table has no NIKON row, so erasing that section would lose
    // its author.
    const std::string expected = "[opcions]\nCarpetaOrigen=/fotos\n\n"
                                 "[FFFF]\nx=1\n\n"
                                 "[NIKON CORPORATIONNIKON D90]\nNom=Pere\n";
    for (const bool configurator : {false, true}) {
        SCOPED_TRACE(configurator ? "configurator" : "organizer");
        test::TempDir dir;
        test::WriteFileBytes(dir / "Lumbrel.ini", kLegacyIni);
        test::WriteFileBytes(dir / leftover, "[opcions]\n");
        // The Canon key is in lower case to show that sections and rows are matched without regard
        // to case.
        WriteCameraFile(dir / "Cams.zzz", {{"Sony", "S", ""}, {"canoncanon eos 5d", "A", ""}});
        // Reading only changes nothing.
        TCameraTable look;
        OpenCameraTableForReading(look, dir / "Cams.zzz", dir / "Lumbrel.ini");
        EXPECT_EQ(test::ReadFileBytes(dir / "Lumbrel.ini"), kLegacyIni);
        EXPECT_TRUE(fs::exists(dir / leftover));

        TCameraTable organizer;
        TConfiguratorCameras cameras(dir / "Lumbrel.ini", dir / "Cams.zzz");
        if (configurator)
            cameras.OpenCameraTable();
        else
            OpenOrganizerCameraTable(organizer, dir / "Cams.zzz", dir / "Lumbrel.ini");
        EXPECT_EQ(test::ReadFileBytes(dir / "Lumbrel.ini"), expected);
        EXPECT_FALSE(fs::exists(dir / leftover));
        // The NIKON section is not taken over either, because the table already had rows: the
        // count stays at 2.
        EXPECT_EQ((configurator ? cameras.Cams() : organizer).RecordCount(), 2);
        EXPECT_EQ(ReadCameraFile(dir / "Cams.zzz").size(), 2u);
    }
}

// A camera table that is a FIFO would hang SQLite; a folder would pass for
// a missing table. Each way of opening refuses both, naming them.
TEST(CameraAuthors, TableThatIsAFifoOrAFolderIsRefused) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "Lumbrel.ini", kLegacyIni);
    ASSERT_EQ(mkfifo((dir / "fifo.zzz").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.zzz");
    // Runs one way of opening and expects an EFOpenError whose text quotes the path. An exception
    // of another type is not caught here and fails the test.
    const auto expectRefused = [](const std::function<void()>& open, const std::string& path) {
        try {
            open();
            ADD_FAILURE() << "no error";
        } catch (const EFOpenError& e) {
            EXPECT_NE(e.Message().find("Cannot open file \"" + path + "\". "), std::string::npos)
                << e.Message();
        }
    };
    for (const std::string& path : {dir / "fifo.zzz", dir / "folder.zzz"}) {
        SCOPED_TRACE(path);
        TCameraTable organizer, reading;
        expectRefused([&] { OpenOrganizerCameraTable(organizer, path, dir / "Lumbrel.ini"); },
                      path);
        EXPECT_FALSE(organizer.Active());
        expectRefused([&] { OpenCameraTableForReading(reading, path, dir / "Lumbrel.ini"); }, path);
        TConfiguratorCameras cameras(dir / "Lumbrel.ini", path);
        expectRefused([&] { cameras.OpenCameraTable(); }, path);
        // Nor is one written there.
        TCameraTable rows;
        // These rows are built in memory, so SaveToFile is tested apart from opening. Its refusal
        // is an EFCreateError, where opening gives an EFOpenError.
        rows.CreateDataSet();
        rows.AppendRecord("Canon", "A", "");
        EXPECT_THROW(rows.SaveToFile(path), EFCreateError);
    }
    // Refusing the table must also stop the migration, since the sections would otherwise be
    // erased with no table to hold them.
    EXPECT_EQ(test::ReadFileBytes(dir / "Lumbrel.ini"), kLegacyIni);
    // The failed save must not have replaced the FIFO with an ordinary file.
    EXPECT_EQ(fs::status(dir / "fifo.zzz").type(), fs::file_type::fifo);
}
