#include "organizer/batchreport.h"

#include "organizer/cardimport.h"
#include "organizer/places.h"
#include "organizer/usertexts.h"
#include "platform/format.h"
#include "platform/unicode.h"

#include <vector>

namespace lumbrel {

namespace {

// "CAPTION\nFILE: why\n..." with at most maxLines lines, then "y N más";
// empty for an empty list.
std::string Captioned(const char* caption, const std::vector<TBatchFailure>& list,
                      size_t maxLines) {
    if (list.empty()) return {};
    std::string text = std::string(caption) + "\n" + FailureLines(list, maxLines);
    text.pop_back();
    return text;
}

const char* Headline(TBatchEnd end) {
    switch (end) {
    case TBatchEnd::beCancelled:
        return report::kCancelled;
    case TBatchEnd::beStopped:
        return report::kStopped;
    case TBatchEnd::beFinished:
        break;
    }
    return report::kFinished;
}

std::string PlainCounts(const TBatchResult& r) {
    return CountText(r.Copied, "copiada", "copiadas") +
           Format(" (%d con número añadido), ", r.Numbered) +
           CountText(r.Skipped, "omitida", "omitidas") + ".";
}

} // namespace

std::string FinishedText(const TBatchResult& r) {
    return std::string(report::kFinished) + "\n" + PlainCounts(r);
}

std::string GeotagText(const TBatchResult& r) {
    if (!r.HasTrack) return {};
    return CountText(r.Geotagged, "geolocalizada", "geolocalizadas") + "; " +
           CountText(r.NoTrackPoint, "sin punto de la ruta", "sin punto de la ruta");
}

std::string DestinationsText(const TBatchResult& r) {
    if (!r.HasBackup && !r.Verifying) return {};
    const bool verifying = r.Verifying;
    const auto part = [verifying](const char* name, int copied, int imported, int failed,
                                  int notVerified, int verified, bool flushed) {
        std::string text = std::string(name) + ": " + CountText(copied, "copiada", "copiadas");
        if (imported > 0) text += ", " + CountText(imported, "ya importada", "ya importadas");
        if (failed > 0) text += ", " + CountText(failed, "con error", "con error");
        if (notVerified > 0)
            text += ", " + CountText(notVerified, "no verificada", "no verificadas");
        // Nothing unconfirmed on the disk is read back: said plainly.
        if (verifying)
            text += flushed ? Format(", verificadas: %d", verified)
                            : std::string(", sin verificar (no se pudo volcar al disco)");
        return text;
    };
    std::string text = part("Destino", r.Copied, r.AlreadyImported, r.Failed, r.NotVerified,
                            r.Verified, r.FlushFailure.empty());
    if (r.HasBackup)
        text += "; " + part("Copia", r.Backup.Copied, r.Backup.AlreadyImported, r.Backup.Failed,
                            r.Backup.NotVerified, r.Backup.Verified, r.Backup.FlushFailure.empty());
    return text;
}

std::string BackupFailureText(const TBatchResult& r, size_t maxLines) {
    std::string text = Captioned(report::kBackupFailuresCaption, r.Backup.Failures, maxLines);
    if (!r.Backup.FlushFailure.empty())
        text += (text.empty() ? "" : "\n") + PrintableText(r.Backup.FlushFailure) +
                "\nLas copias de la carpeta de copia no están confirmadas en el disco.";
    return text;
}

std::string BatchReportText(const TBatchResult& r, const TReportOptions& o) {
    const size_t lines = o.MaxLines == 0 ? SIZE_MAX : o.MaxLines;
    // The headline and the counts.
    std::string counts = Headline(o.End);
    if (o.DryRun)
        counts += "\n" + CountText(r.Processed, "imagen", "imágenes") + ", nada copiado (prueba)";
    else
        counts += "\n" + (o.EveryOutcome ? BatchSummary(r) : PlainCounts(r));
    // With a track: how many copies it placed.
    if (const std::string geotags = GeotagText(r); !geotags.empty()) counts += "\n" + geotags;
    // With a backup folder or verification: what each destination received.
    if (const std::string each = DestinationsText(r); !each.empty()) counts += "\n" + each;
    if (o.BackupOnSameDisk && r.HasBackup)
        counts += std::string("\n") + report::kWarningCaption + places::kSameDiskText;

    // The lists, each its own part.
    std::vector<std::string> parts;
    const auto add = [&parts](std::string part) {
        if (!part.empty()) parts.push_back(std::move(part));
    };
    add(Captioned(report::kFailuresCaption, r.Failures, lines));
    add(Captioned(report::kNotVerifiedCaption, r.NotVerifiedList, lines));
    add(Captioned(report::kWarningsCaption, r.Warnings, lines));
    add(Captioned(report::kBackupFailuresCaption, r.Backup.Failures, lines));
    add(Captioned(report::kBackupNotVerifiedCaption, r.Backup.NotVerifiedList, lines));
    // Camera files named by their file time: their names may surprise.
    add(DatedByFileTimeText(r, o.LeftBehindNames));
    // What the source still holds, before a card is formatted: on every end.
    if (std::string left = LeftBehindText(r, o.DryRun, o.LeftBehindNames); !left.empty()) {
        if (o.LeftBehindNames == 0) {
            std::string list = LeftBehindList(r);
            if (!list.empty()) list.pop_back();
            left += ":\n" + list;
        }
        add(std::move(left));
    }
    // The batch's own errors come last: after the counts they concern.
    std::vector<std::string> closing;
    if (const std::string flush = FlushFailureText(r); !flush.empty()) closing.push_back(flush);
    if (!r.Backup.FlushFailure.empty())
        closing.push_back(PrintableText(r.Backup.FlushFailure) +
                          "\nLas copias de la carpeta de copia no están confirmadas en el disco.");

    const char* gap = o.CountsLast ? "\n" : "\n\n";
    std::string text;
    const auto append = [&](const std::string& part) {
        if (!text.empty()) text += gap;
        text += part;
    };
    if (!o.CountsLast) append(counts);
    for (const std::string& part : parts)
        append(part);
    if (o.CountsLast) append(counts);
    for (const std::string& part : closing)
        append(part);
    return text;
}

} // namespace lumbrel
