// The end-of-batch text of the window and the CLI: how the batch ended, the
// counts per picture, every list capped where asked, and what is left.
#include "organizer/batchreport.h"

#include "organizer/cardimport.h"
#include "support/card_tree.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

using namespace lumbrel;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// Checks the Spanish text that sums up a finished batch: headline, counts, lists of failures,
// unverified copies and files left behind, failed flushes and, when asked, what was copied where.
// Most tests fill in a result by hand, with Failures and PulledBackup supplying lists long enough
// to be capped, and compare the text under different options. The last test runs a real batch on a
// card and checks its lists against the files on disk. Many expectations match the start or end of
// the text, so the order of the sections is under test as much as their wording.
std::vector<TBatchFailure> Failures(int count, const char* prefix, const char* why) {
    std::vector<TBatchFailure> list;
    list.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        list.push_back({std::string(prefix) + std::to_string(i) + ".JPG", why});
    return list;
}

// 227 pictures: 112 copied into the destination, 115 failed there; the
// backup drive went after 12 of the copies.
TBatchResult PulledBackup() {
    TBatchResult r;
    r.Processed = 227;
    r.Copied = 112;
    r.Failed = 115;
    r.Failures = Failures(115, "DCIM/100CANON/BAD_", "No se pudo leer el archivo");
    r.HasBackup = true;
    r.Verifying = true;
    r.Verified = 111;
    r.NotVerified = 1;
    // Counts only copies that stayed: 112 were made and one was removed after the check, which
    // leaves 111. The removed one is counted in NotVerified instead, so no picture is counted
    // twice.
    r.Copied = 111;
    r.NotVerifiedList = {{"DCIM/100CANON/IMG_0007.JPG", "la copia leída del disco no es igual"}};
    r.Backup.Copied = 12;
    // 12 + 100 = 112: the backup is only tried for pictures that reached the destination, so the
    // 115 failures there do not appear here again.
    r.Backup.Failed = 100;
    r.Backup.Verified = 12;
    r.Backup.Failures = Failures(100, "DCIM/100CANON/IMG_", "No se puede abrir la carpeta");
    r.LeftBehind.reserve(40);
    for (int i = 0; i < 40; ++i)
        r.LeftBehind.push_back("DCIM/100CANON/MVI_" + std::to_string(i) + ".MOV");
    return r;
}

// Newlines plus one, so the last line counts without a newline of its own. An empty text counts as
// one line, and a trailing newline would add one.
size_t Lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

TEST(BatchReport, EveryListIsCappedAndTheCountsAddUpPerPicture) {
    const TBatchResult r = PulledBackup();
    // The cap applies to each list by itself: of 115 failures 20 are shown and 95 summed up, of
    // the backup's 100 it is 20 and 80. The four blank lines that part the sections are the final
    // 4 in the line count below.
    const std::string text = BatchReportText(r, {.MaxLines = 20});
    EXPECT_THAT(text, StartsWith("Proceso terminado.\n111 copiadas (0 con número añadido), 0 "
                                 "acompañantes copiados, 0 ya importadas (no copiadas de nuevo), "
                                 "115 con error, 1 no verificada (copia borrada)\nDestino: 111 "
                                 "copiadas, 115 con error, 1 no verificada, verificadas: 111; "
                                 "Copia: 12 copiadas, 100 con error, verificadas: 12\n\n"));
    // 111 + 115 + 1 = 227: each picture under one word.
    EXPECT_THAT(text, HasSubstr("No se pudieron copiar:\nDCIM/100CANON/BAD_0.JPG: "));
    // The destination's failures come first, then the unverified copies. That list has one entry,
    // under the cap, so no "y N más" follows it.
    EXPECT_THAT(text,
                HasSubstr("\ny 95 más\n\n"
                          "No verificadas (sus copias se han borrado; el original sigue en el "
                          "origen: procéselas de nuevo, omitiendo las ya importadas):"
                          "\nDCIM/100CANON/IMG_0007.JPG: "));
    EXPECT_THAT(text, HasSubstr("\ny 80 más\n\n"));
    // The files left behind go on a single line with their full count, 40, but only the first five
    // names. This limit is separate from MaxLines, which is 20 here.
    EXPECT_THAT(text,
                EndsWith("Quedan sin copiar en el origen: 40 archivos: DCIM/100CANON/MVI_0.MOV, "
                         "DCIM/100CANON/MVI_1.MOV, DCIM/100CANON/MVI_2.MOV, "
                         "DCIM/100CANON/MVI_3.MOV, DCIM/100CANON/MVI_4.MOV, ..."));
    // The counts, two lists of 20 and their "y N más", the one not verified, what is left.
    EXPECT_EQ(Lines(text), 3u + 22 + 2 + 22 + 1 + 4);
    // The CLI's order: every line, the counts last.
    const std::string all = BatchReportText(r, {.CountsLast = true});
    // With no MaxLines given nothing is cut: 115 + 100 failures are 215 lines by themselves, and
    // the captions and counts must take the text beyond that.
    EXPECT_GT(Lines(all), 215u);
    // Headline and counts move together to the end, and no newline follows them.
    EXPECT_THAT(all, EndsWith("\nProceso terminado.\n111 copiadas (0 con número añadido), 0 "
                              "acompañantes copiados, 0 ya importadas (no copiadas de nuevo), 115 "
                              "con error, 1 no verificada (copia borrada)\nDestino: 111 copiadas, "
                              "115 con error, 1 no verificada, verificadas: 111; Copia: 12 "
                              "copiadas, 100 con error, verificadas: 12"));
}

TEST(BatchReport, EveryEndSaysHowItEndedAndWhatIsLeft) {
    TBatchResult r;
    // The dry run below says 0 imágenes in spite of these 2 copies, so its count is not taken from
    // Copied.
    r.Copied = 2;
    r.LeftBehind = {"IMG_0003.JPG", "IMG_0004.JPG"};
    struct TCase {
        TBatchEnd end;
        const char* headline;
    } const cases[] = {{TBatchEnd::beFinished, "Proceso terminado.\n"},
                       {TBatchEnd::beCancelled, "Proceso cancelado.\n"},
                       {TBatchEnd::beStopped, "Proceso detenido.\n"}};
    for (const TCase& c : cases) {
        const std::string text = BatchReportText(r, {.End = c.end, .EveryOutcome = false});
        // Compares the whole text, so a stray section or blank line fails too. With EveryOutcome
        // off, the counts shrink to copied and skipped, and no line per destination appears.
        EXPECT_EQ(text, std::string(c.headline) +
                            "2 copiadas (0 con número añadido), 0 omitidas.\n\nQuedan sin copiar "
                            "en el origen: 2 archivos: IMG_0003.JPG, IMG_0004.JPG");
    }
    // A dry run, and every name one a line.
    EXPECT_EQ(BatchReportText(r, {.DryRun = true, .LeftBehindNames = 0, .CountsLast = true}),
              "Quedarían sin copiar en el origen: 2 archivos:\nIMG_0003.JPG\nIMG_0004.JPG\n"
              "Proceso terminado.\n0 imágenes, nada copiado (prueba)");
    // Headline and short counts only: the two files left behind are in the result but not in this
    // text.
    EXPECT_EQ(FinishedText(r),
              "Proceso terminado.\n2 copiadas (0 con número añadido), 0 omitidas.");
}

TEST(BatchReport, FailedFlushesComeLastAndTheBackupsListIsCapped) {
    TBatchResult r = PulledBackup();
    // Each destination has its own flush result. Once it is set, that destination's "verificadas:
    // N" must give way to "sin verificar", although the result still holds 111 and 12 as verified:
    // a copy not known to be on the disk cannot be claimed as checked.
    r.FlushFailure = "No se pudo guardar en el disco /media/d";
    r.Backup.FlushFailure = "No se pudo guardar en el disco /media/c";
    const std::string text = BatchReportText(r, {.MaxLines = 5});
    EXPECT_THAT(text, HasSubstr("Destino: 111 copiadas, 115 con error, 1 no verificada, sin "
                                "verificar (no se pudo volcar al disco); Copia: 12 copiadas, 100 "
                                "con error, sin verificar (no se pudo volcar al disco)"));
    // The destination's notice comes before the backup's, both after every list. The 111 is the
    // number of copies that stayed, not the 112 made.
    EXPECT_THAT(text, EndsWith("/media/d\nLas 111 copias hechas no están confirmadas en el "
                               "disco.\n\nNo se pudo guardar en el disco /media/c\nLas copias de "
                               "la carpeta de copia no están confirmadas en el disco."));
    const std::string backup = BackupFailureText(r, 3);
    // One caption, the 3 failures allowed, one "y 97 más" (100 - 3) and two lines about the failed
    // flush.
    EXPECT_EQ(Lines(backup), 1u + 3 + 1 + 2);
    EXPECT_THAT(backup, HasSubstr("\ny 97 más\n"));
}

// What was copied where: each destination's files, source name to copy
// name, but those removed again because they did not read back equal.
TEST(BatchReport, CopiesAreListedPerDestinationWhenAsked) {
    TBatchResult r;
    r.Copied = 3;
    r.HasBackup = true;
    r.Backup.Copied = 2;
    // Each entry holds the source file, the picture it belongs to and the copy's name. For a
    // companion such as the CR2 the first two differ. The \x01 literals are split because a hex
    // escape takes in every hex digit after it, and the 3 would become part of the character; the
    // report must show that control character as the visible text \x01.
    r.CopiedList = {{"DCIM/IMG_0001.JPG", "DCIM/IMG_0001.JPG", "2012/20120503_140546.jpg"},
                    {"DCIM/IMG_0001.CR2", "DCIM/IMG_0001.JPG", "2012/20120503_140546.CR2"},
                    {"DCIM/IMG_0002.JPG", "DCIM/IMG_0002.JPG", "2012/20120503_140546(1).jpg"},
                    {"DCIM/IMG\x01"
                     "3.JPG",
                     "DCIM/IMG\x01"
                     "3.JPG",
                     "2012/20120503_140700.jpg"}};
    // The same sources under other names: each destination numbers its copies by what it already
    // holds, so the backup cannot reuse the destination's list.
    r.Backup.CopiedList = {
        {"DCIM/IMG_0001.JPG", "DCIM/IMG_0001.JPG", "2012/20120503_140546(1).jpg"},
        {"DCIM/IMG_0001.CR2", "DCIM/IMG_0001.JPG", "2012/20120503_140546(1).CR2"}};
    // IMG_0002's copy differed: removed, with its companions, so not listed.
    r.NotVerifiedList = {{"DCIM/IMG_0002.JPG", "la copia leída del disco no es igual"}};
    const std::string text = BatchReportText(r, {.EveryOutcome = false, .ListCopies = true});
    // Being the end of the text, this also proves that IMG_0002 is left out, though it is still in
    // CopiedList: the report filters the list against NotVerifiedList.
    EXPECT_THAT(text, EndsWith("\n\nCopiados en el destino:\n"
                               "DCIM/IMG_0001.JPG → 2012/20120503_140546.jpg\n"
                               "DCIM/IMG_0001.CR2 → 2012/20120503_140546.CR2\n"
                               "DCIM/IMG\\x013.JPG → 2012/20120503_140700.jpg\n\n"
                               "Copiados en la carpeta de copia:\n"
                               "DCIM/IMG_0001.JPG → 2012/20120503_140546(1).jpg\n"
                               "DCIM/IMG_0001.CR2 → 2012/20120503_140546(1).CR2"));
    // After the other lists: the failures stay near the counts.
    EXPECT_LT(text.find("No verificadas"), text.find("Copiados en el destino:"));
    // A dry run plans them; the CLI, which says each copy as it goes, and a
    // batch that copied nothing list none.
    EXPECT_THAT(BatchReportText(r, {.DryRun = true, .ListCopies = true}),
                HasSubstr("\n\nSe copiarían en el destino:\nDCIM/IMG_0001.JPG → "));
    EXPECT_THAT(BatchReportText(r, {.DryRun = true, .ListCopies = true}),
                HasSubstr("\n\nSe copiarían en la carpeta de copia:\nDCIM/IMG_0001.JPG → "));
    // ListCopies is off by default, and the arrow is used in no other section, so its absence
    // shows that no copy line slipped in.
    EXPECT_THAT(BatchReportText(r, {}), Not(HasSubstr("→")));
    // With nothing copied the captions go too, rather than standing over an empty list.
    EXPECT_THAT(BatchReportText(TBatchResult{}, {.ListCopies = true}), Not(HasSubstr("Copiados")));
}

// A real card into a destination and a backup whose first name is taken:
// each destination's list holds its own copy names, companions included,
// and the failed picture is in neither.
TEST(BatchReport, ABatchListsWhatEachDestinationReceived) {
    namespace fs = std::filesystem;
    test::TempDir dir;
    const std::string card = dir / "card", dst = dir / "dst", bak = dir / "bak",
                      ini = dir / "Lumbrel.ini";
    test::MakeCard(card);
    fs::create_directory(dst);
    fs::create_directory(bak);
    // Takes the first picture's name in the backup only, which makes the two destinations give
    // different names to the same sources.
    test::WriteFileBytes(bak + "/" + test::kCardName1 + ".JPG", "taken");
    test::WriteFileBytes(ini, std::string("[opcions]\nnom_a_gravar=") + test::kCardTemplate + "\n");
    TCameraTable cams;
    cams.CreateDataSet();
    // The base class can be used as it is: this test needs neither the reports nor a way to
    // cancel.
    IBatchObserver observer;
    TBatchSettings s{ini, card, dst, {"Pere Vila", true}};
    s.BackupFolder = bak;
    TBatch batch(s, cams, {}, observer);
    // Companions brings in the CR2 and XMP files, and KeepGoing carries the batch past the picture
    // that fails.
    const TImportOptions options{.Recursive = true, .Companions = true, .KeepGoing = true};
    batch.SetImportOptions(options, "*.jpg");
    // Only pictures are listed, not their companions. The pattern is in lower case while the
    // card's files end in .JPG, so case does not matter in the match.
    const TBatchResult r = batch.Run(ListSourcePictures(card, "*.jpg", options).Items);
    // Counts pictures, not files: 3 pictures here make 7 files with their companions. A wrong
    // count ends the test before the lists are compared.
    ASSERT_EQ(r.Copied, 3);
    ASSERT_EQ(r.Backup.Copied, 3);
    const std::string text = BatchReportText(r, {.ListCopies = true});
    // One "SOURCE → COPY" line per file, a picture's companions after it.
    const auto lines = [](const char* caption, const std::vector<std::string>& names) {
        // Paired with names by position, so both must follow the order of the batch, and names may
        // not hold more than these seven.
        const char* sources[] = {"DCIM/100CANON/IMG_0001.JPG", "DCIM/100CANON/IMG_0001.CR2",
                                 "DCIM/100CANON/IMG_0001.XMP", "DCIM/100CANON/IMG_0002.JPG",
                                 "DCIM/100CANON/IMG_0002.CR2", "DCIM/101CANON/IMG_0101.JPG",
                                 "DCIM/101CANON/IMG_0101.CR2"};
        // Any blank line before the section comes from the caller in the caption; the first
        // section brings its own, the second gets it between the two calls.
        std::string part = caption;
        for (size_t i = 0; i < names.size(); ++i)
            part += "\n" + std::string(sources[i]) + " → " + names[i];
        return part;
    };
    const std::string n1 = test::kCardName1, n2 = test::kCardName2, n101 = test::kCardName101;
    // With the plain name taken, the backup's first picture becomes (1) and the second (2).
    // Companions take the number of their picture, so a set stays together, while IMG_0101 has a
    // free name and keeps it.
    const std::string b1 = "20120503_140546_Pere(1)", b2 = "20120503_140546_Pere(2)";
    EXPECT_THAT(text, EndsWith(lines("\n\nCopiados en el destino:",
                                     {n1 + ".JPG", n1 + ".CR2", n1 + ".XMP", n2 + ".JPG",
                                      n2 + ".CR2", n101 + ".JPG", n101 + ".CR2"}) +
                               "\n\n" +
                               lines("Copiados en la carpeta de copia:",
                                     {b1 + ".JPG", b1 + ".CR2", b1 + ".XMP", b2 + ".JPG",
                                      b2 + ".CR2", n101 + ".JPG", n101 + ".CR2"})));
    // Every listed copy is there, under its name.
    for (const TBatchCopy& c : r.CopiedList)
        EXPECT_TRUE(fs::exists(dst + "/" + c.Copy)) << c.Copy;
    // The backup is checked with its own list: looking up the destination's names here would miss
    // the renumbered copies.
    for (const TBatchCopy& c : r.Backup.CopiedList)
        EXPECT_TRUE(fs::exists(bak + "/" + c.Copy)) << c.Copy;
    // The arrow matters in this match: the failed picture may well be named among the failures,
    // but it must not have a copy line.
    EXPECT_THAT(text, Not(HasSubstr("IMG_0102.JPG →")));
}

} // namespace
