/*
 * Turns the result of a batch into the text that reports it. BatchReportText gathers three kinds
 * of parts, the counts, the lists and the closing errors, then orders and joins them as the
 * options ask. The helpers share one convention: a part with nothing to tell comes back as an
 * empty string, and the caller leaves out both it and its separator. Parts carry no newline at
 * their end, because the caller that joins them puts it in. The smaller public functions give
 * single pieces of the report, and the full report reuses two of them, GeotagText and
 * DestinationsText.
 */
#include "organizer/batchreport.h"

#include "organizer/cardimport.h"
#include "organizer/catalogue.h"
#include "organizer/places.h"
#include "organizer/usertexts.h"
#include "platform/format.h"

#include <algorithm>
#include <set>
#include <vector>

namespace lumbrel {

namespace {

// "CAPTION\nFILE: why\n..." with at most maxLines lines, then "y N más";
// empty for an empty list.
std::string Captioned(TText caption, const std::vector<TBatchFailure>& list, size_t maxLines) {
    if (list.empty()) return {};
    // FailureLines ends its last line with a newline, which is dropped next so that the joining
    // code alone decides the gap after this part.
    std::string text = std::string(Text(caption)) + "\n" + FailureLines(list, maxLines);
    text.pop_back();
    return text;
}

// No default label, so a compiler that checks enum switches can point out a new way of ending that
// has no headline here. beFinished leaves the switch and takes the return below it.
TText Headline(TBatchEnd end) {
    switch (end) {
    case TBatchEnd::beCancelled:
        return TText::ReportCancelled;
    case TBatchEnd::beStopped:
        return TText::ReportStopped;
    case TBatchEnd::beFinished:
        break;
    }
    return TText::ReportFinished;
}

std::string CountOf(int count, TText one, TText many) {
    return CountText(count, Text(one), Text(many));
}

std::string PlainCounts(const TBatchResult& r) {
    return Text(TText::ReportPlainCounts,
                {CountOf(r.Copied, TText::ReportCopiedOne, TText::ReportCopiedMany),
                 std::to_string(r.Numbered),
                 CountOf(r.Skipped, TText::ReportSkippedOne, TText::ReportSkippedMany)});
}

// What one destination received.
struct TDestinationCounts {
    TText Name;
    // DestinationsText fills these by position. Reordering them would still compile, yet put one
    // count under another's wording.
    int Copied, Imported, Failed, NotVerified, Verified;
    // True when the destination's FlushFailure text is empty.
    bool Flushed;
};

// The copied count is told even when it is zero; imported, failed and not verified appear only
// above zero. With 118 copied, 2 failed and no verification there are two pieces, joined as "118
// copiadas, 2 con error". When verifying, a failed flush replaces the verified count instead of
// standing beside it.
std::string DestinationPart(const TDestinationCounts& d, bool verifying) {
    std::vector<std::string> pieces{
        CountOf(d.Copied, TText::ReportCopiedOne, TText::ReportCopiedMany)};
    if (d.Imported > 0)
        pieces.push_back(CountOf(d.Imported, TText::ReportImportedOne, TText::ReportImportedMany));
    // The same text serves as singular and plural, as this wording does not change with the
    // number.
    if (d.Failed > 0) pieces.push_back(CountOf(d.Failed, TText::ReportFailed, TText::ReportFailed));
    if (d.NotVerified > 0)
        pieces.push_back(
            CountOf(d.NotVerified, TText::ReportNotVerifiedOne, TText::ReportNotVerifiedMany));
    // Nothing unconfirmed on the disk is read back: said plainly.
    if (verifying)
        pieces.emplace_back(d.Flushed ? Text(TText::ReportVerified, {std::to_string(d.Verified)})
                                      : std::string(Text(TText::ReportNotFlushed)));
    std::string counts;
    for (const std::string& piece : pieces)
        counts += (counts.empty() ? "" : ", ") + piece;
    return Text(TText::ReportDestinationCounts, {Text(d.Name), counts});
}

std::string BackupNotConfirmed(const TBatchResult& r) {
    return Text(TText::ReportBackupNotConfirmed, {PrintableText(r.Backup.FlushFailure)});
}

// The headline and the counts.
std::string CountsPart(const TBatchResult& r, const TReportOptions& o) {
    std::string counts(Text(Headline(o.End)));
    // A dry run tells only how many pictures were processed, in place of the outcome counts;
    // EveryOutcome then has no effect.
    if (o.DryRun)
        counts +=
            "\n" + Text(TText::ReportDryRun,
                        {CountOf(r.Processed, TText::ReportPictureOne, TText::ReportPictureMany)});
    else
        counts += "\n" + (o.EveryOutcome ? BatchSummary(r) : PlainCounts(r));
    // With a track: how many copies it placed.
    if (const std::string geotags = GeotagText(r); !geotags.empty()) counts += "\n" + geotags;
    // With a backup folder or verification: what each destination received.
    if (const std::string each = DestinationsText(r); !each.empty()) counts += "\n" + each;
    // The option alone is not enough: without a backup in the result the warning is left out.
    if (o.BackupOnSameDisk && r.HasBackup)
        counts += "\n" + Text(TText::ReportWarning, {Text(TText::BackupOnSameDisk)});
    return counts;
}

// What the source still holds, before a card is formatted: on every end.
std::string LeftBehindPart(const TBatchResult& r, const TReportOptions& o) {
    std::string left = LeftBehindText(r, o.DryRun, o.LeftBehindNames);
    // With a limit on the names, LeftBehindText is the whole part. Zero asks for every name, so
    // the list follows it, one name a line.
    if (left.empty() || o.LeftBehindNames != 0) return left;
    std::string list = LeftBehindList(r);
    if (!list.empty()) list.pop_back();
    return left + ":\n" + list;
}

// "CAPTION\nFILE → COPY\n..." for a destination's copies, but those removed
// again because they did not read back equal.
std::string CopiesPart(TText caption, const std::vector<TBatchCopy>& copies,
                       const std::vector<TBatchFailure>& removed) {
    // Matched against each copy's Item, not its File or Copy, so the File of a failure has to hold
    // the same string as Item.
    std::set<std::string> gone;
    for (const TBatchFailure& f : removed)
        gone.insert(f.File);
    std::string text;
    for (const TBatchCopy& c : copies)
        if (!gone.contains(c.Item))
            text +=
                "\n" + Text(TText::ReportCopyLine, {PrintableText(c.File), PrintableText(c.Copy)});
    // Every line brings its own leading newline, so the caption joins directly. If all copies were
    // removed again, the caption goes too.
    return text.empty() ? text : std::string(Text(caption)) + text;
}

// The lists, each its own part.
std::vector<std::string> ListParts(const TBatchResult& r, const TReportOptions& o) {
    // Zero means no limit in the options, while FailureLines takes a real maximum, hence the
    // translation.
    const size_t lines = o.MaxLines == 0 ? SIZE_MAX : o.MaxLines;
    std::vector<std::string> parts{
        Captioned(TText::ReportFailuresCaption, r.Failures, lines),
        Captioned(TText::ReportNotVerifiedCaption, r.NotVerifiedList, lines),
        Captioned(TText::ReportWarningsCaption, r.Warnings, lines),
        Captioned(TText::ReportBackupFailuresCaption, r.Backup.Failures, lines),
        Captioned(TText::ReportBackupNotVerifiedCaption, r.Backup.NotVerifiedList, lines),
        // Camera files named by their file time: their names may surprise.
        DatedByFileTimeText(r, o.LeftBehindNames),
        LeftBehindPart(r, o),
    };
    if (o.ListCopies) {
        parts.push_back(
            CopiesPart(o.DryRun ? TText::ReportPlannedCaption : TText::ReportCopiedCaption,
                       r.CopiedList, r.NotVerifiedList));
        parts.push_back(CopiesPart(o.DryRun ? TText::ReportBackupPlannedCaption
                                            : TText::ReportBackupCopiedCaption,
                                   r.Backup.CopiedList, r.Backup.NotVerifiedList));
    }
    // An empty part left here would add a stray gap to the report.
    std::erase_if(parts, [](const std::string& part) { return part.empty(); });
    return parts;
}

// The batch's own errors: they come last, after the counts they concern.
std::vector<std::string> ClosingParts(const TBatchResult& r) {
    std::vector<std::string> closing;
    if (std::string flush = FlushFailureText(r); !flush.empty())
        closing.push_back(std::move(flush));
    if (!r.Backup.FlushFailure.empty()) closing.push_back(BackupNotConfirmed(r));
    return closing;
}

} // namespace

std::string FinishedText(const TBatchResult& r) {
    return std::string(Text(TText::ReportFinished)) + "\n" + PlainCounts(r);
}

std::string GeotagText(const TBatchResult& r) {
    if (!r.HasTrack) return {};
    return Text(TText::ReportGeotags,
                {CountOf(r.Geotagged, TText::ReportGeotaggedOne, TText::ReportGeotaggedMany),
                 CountOf(r.NoTrackPoint, TText::ReportNoTrackPoint, TText::ReportNoTrackPoint)});
}

std::string DestinationsText(const TBatchResult& r) {
    // With a single destination and no verification, the plain counts already tell everything.
    if (!r.HasBackup && !r.Verifying) return {};
    std::string text =
        DestinationPart({TText::ReportDestination, r.Copied, r.AlreadyImported, r.Failed,
                         r.NotVerified, r.Verified, r.FlushFailure.empty()},
                        r.Verifying);
    if (r.HasBackup)
        text +=
            "; " + DestinationPart({TText::ReportBackup, r.Backup.Copied, r.Backup.AlreadyImported,
                                    r.Backup.Failed, r.Backup.NotVerified, r.Backup.Verified,
                                    r.Backup.FlushFailure.empty()},
                                   r.Verifying);
    return text;
}

// Here maxLines goes on unchanged: zero is not turned into "every line" as it is for
// TReportOptions::MaxLines.
std::string BackupFailureText(const TBatchResult& r, size_t maxLines) {
    std::string text = Captioned(TText::ReportBackupFailuresCaption, r.Backup.Failures, maxLines);
    // The newline is needed only when the failure list came first; a failed flush can also stand
    // alone.
    if (!r.Backup.FlushFailure.empty()) text += (text.empty() ? "" : "\n") + BackupNotConfirmed(r);
    return text;
}

std::string BatchReportText(const TBatchResult& r, const TReportOptions& o) {
    const std::string counts = CountsPart(r, o);
    std::vector<std::string> parts = ListParts(r, o);
    // With CountsLast the order is lists, counts, closing errors; otherwise counts, lists, closing
    // errors. The closing errors are added after this choice, so they end the report in both.
    if (o.CountsLast)
        parts.push_back(counts);
    else
        parts.insert(parts.begin(), counts);
    for (std::string& closing : ClosingParts(r))
        parts.push_back(std::move(closing));
    const char* gap = o.CountsLast ? "\n" : "\n\n";
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : gap) + part;
    return text;
}

} // namespace lumbrel
