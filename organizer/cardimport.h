// Importing a camera card: its listings, the files that go with a picture,
// the test that a picture was copied by an earlier run, and the texts of a
// batch's summary.
#pragma once

#include "organizer/cardlisting.h"
#include "organizer/companions.h"
#include "organizer/importedcopies.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lumbrel {

struct TBatchFailure;
struct TBatchResult;

// "3 copiadas (1 con número añadido), 2 acompañantes copiados, 2 ya importadas
// (no copiadas de nuevo), 1 con error" (the camera files copied as they are
// counted in the parenthesis, the sidecars written after), then the pictures whose name was taken
// while they were copied, when there are any.
std::string BatchSummary(const TBatchResult& result);
// One line per entry, "FILE: error\n" (control characters as \xNN); after
// maxLines, "y N más".
std::string FailureLines(const std::vector<TBatchFailure>& list, size_t maxLines = SIZE_MAX);
// FailureLines of the batch's failures.
std::string FailureList(const TBatchResult& result, size_t maxLines = SIZE_MAX);
// One line per warning (a picture copied, but incomplete), as FailureList.
std::string WarningList(const TBatchResult& result, size_t maxLines = SIZE_MAX);
// The failed final flush and what it means for the copies; empty when the
// flush went well.
std::string FlushFailureText(const TBatchResult& result);
// The names of files left in the source that a summary shows.
constexpr size_t kLeftBehindShown = 5;
// "Quedan sin copiar en el origen: 3 archivos: MVI_0099.MOV, IMG_0002.CR2,
// ..." (a dry run: "Quedarían"), at most maxNames named (control characters
// as \xNN); the failed pictures are counted, "(1 con error)", but not named
// again: the failure list names them. Empty when nothing is left but the
// failed pictures.
std::string LeftBehindText(const TBatchResult& result, bool dryRun,
                           size_t maxNames = kLeftBehindShown);
// One line per file left in the source, as LeftBehindText names them (the
// failed pictures left out).
std::string LeftBehindList(const TBatchResult& result);
// "2 archivos sin hora de captura legible, nombrados por su fecha de
// modificación: MVI_0099.AVI, ..." (every name when maxNames is 0); empty
// when every file had its capture time.
std::string DatedByFileTimeText(const TBatchResult& result, size_t maxNames = kLeftBehindShown);
// "N archivos de la carpeta origen no están en la lista"; empty for none.
std::string NotListedText(int notListed);

} // namespace lumbrel
