// What a batch tells when it ends, the same in the window and the CLI: how it
// ended, the counts of each destination and what was verified there, the
// failures and warnings, what the source still holds and, where asked, what
// was copied where. Every count is per picture (its companions and sidecar
// go inside it).
#pragma once

#include "organizer/batch.h"

#include <cstddef>
#include <string>

namespace lumbrel {

// How a batch ended.
enum class TBatchEnd {
    beFinished,  // it went through its list
    beCancelled, // "Cancelar" between pictures
    beStopped,   // at a failure, by the user's answer or an error
};

struct TReportOptions {
    TBatchEnd End = TBatchEnd::beFinished;
    bool DryRun = false;
    // Every outcome counted ("3 copiadas (...), 2 acompañantes copiados, ..."),
    // as a card import or a batch with failures needs; else the plain "3
    // copiadas (1 con número añadido), 0 omitidas.".
    bool EveryOutcome = true;
    // Lines each list shows, then "y N más" (0: every line; the window caps).
    size_t MaxLines = 0;
    // Names of the files left in the source that are shown (0: every one,
    // one a line).
    size_t LeftBehindNames = kLeftBehindShown;
    // A terminal's order: the lists first, one line after another, and the
    // headline with the counts last, where they stay in view. Else the
    // headline and counts first, the parts apart by a blank line.
    bool CountsLast = false;
    // The backup lies on the destination's file system: said after the counts.
    bool BackupOnSameDisk = false;
    // Every file copied, per destination ("IMG_0001.JPG → 2024/05/...jpg"),
    // after the other lists: for a report that stays (the CLI says each copy
    // as it is made).
    bool ListCopies = false;
};

// The whole end-of-batch text.
std::string BatchReportText(const TBatchResult& result, const TReportOptions& options);

// "Proceso terminado." with the plain counts of a batch.
std::string FinishedText(const TBatchResult& result);
// With a track: "38 geolocalizadas; 4 sin punto de la ruta"; empty without.
std::string GeotagText(const TBatchResult& result);
// What each destination received, "Destino: 120 copiadas; Copia: 118
// copiadas, 2 con error", with the pictures verified and not verified there.
// Empty without a backup and without verification.
std::string DestinationsText(const TBatchResult& result);
// The backup's failures, one "FILE: error" line each (after maxLines, "y N
// más"), then its failed final flush; empty when it has none.
std::string BackupFailureText(const TBatchResult& result, size_t maxLines = SIZE_MAX);

} // namespace lumbrel
