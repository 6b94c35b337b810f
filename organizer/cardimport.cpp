/*
 * Turns the counts and file lists of a TBatchResult into the texts shown to the user. The wording
 * comes from Text and its TText entries, while file names and error messages go through
 * PrintableText before they are put in. Pictures that failed are named by the failure list, so the
 * texts on files left behind leave their names out. The functions just read the result and keep no
 * state, so they can be called in any order.
 */
#include "organizer/cardimport.h"

#include "organizer/batch.h"
#include "organizer/catalogue.h"
#include "organizer/usertexts.h"
#include "platform/format.h"
#include "platform/unicode.h"

#include <string>
#include <unordered_set>

namespace lumbrel {

namespace {
// "3 copiadas": the count and the word of the text that fits it.
std::string Counted(int64_t count, TText one, TText many) {
    return CountText(count, Text(one), Text(many));
}

std::string Number(int64_t n) {
    return std::to_string(n);
}

// ": a, b, ..." after text: the names of files, at most maxNames (all of
// them when 0), from a card, so with control characters shown.
std::string WithNames(const std::string& text, const std::vector<std::string>& names,
                      size_t maxNames) {
    std::string list;
    size_t named = 0;
    for (const std::string& file : names) {
        // The count is raised by the test itself, so with maxNames 2 and three files the third one
        // turns into ", ..." and ends the list, while exactly two files show no dots. The second
        // condition keeps a maxNames of 0 from matching at the first file.
        if (named++ == maxNames && maxNames > 0) {
            list += ", ...";
            break;
        }
        // The count is already 1 at the first file, which therefore gets no comma before it.
        list += (named == 1 ? "" : ", ") + PrintableText(file);
    }
    return list.empty() ? text : Text(TText::CardNamed, {text, list});
}
} // namespace

std::string BatchSummary(const TBatchResult& r) {
    // One distinct word per outcome: a picture is counted under one of them.
    const std::string filesCopied =
        r.FilesCopied > 0
            ? Text(TText::CardSummaryMore,
                   {Counted(r.FilesCopied, TText::CardFileCopiedOne, TText::CardFileCopiedMany)})
            : std::string();
    // These counts are shown even when they are zero. The text for copied camera files is the
    // exception: it is an empty string then, which still fills its place among the arguments.
    std::string text = Text(
        TText::CardCopiedSummary,
        {Counted(r.Copied, TText::CardCopiedOne, TText::CardCopiedMany), Number(r.Numbered),
         filesCopied,
         Counted(r.CompanionsCopied, TText::CardCompanionCopiedOne, TText::CardCompanionCopiedMany),
         Counted(r.AlreadyImported, TText::CardImportedOne, TText::CardImportedMany),
         Text(TText::CardFailedCount, {Number(r.Failed)})});
    // Appends to the summary just the outcomes that occurred, so the order of the calls below is
    // the order in the text.
    const auto more = [&text](int64_t count, TText one, TText many) {
        if (count > 0) text += Text(TText::CardSummaryMore, {Counted(count, one, many)});
    };
    // Removed again: counted out of the copies.
    more(r.NotVerified, TText::CardNotVerifiedOne, TText::CardNotVerifiedMany);
    more(r.Skipped, TText::CardSkippedOne, TText::CardSkippedMany);
    more(r.SidecarsWritten, TText::CardSidecarWrittenOne, TText::CardSidecarWrittenMany);
    return text;
}

std::string DatedByFileTimeText(const TBatchResult& r, size_t maxNames) {
    if (r.DatedByFileTime.empty()) return {};
    return WithNames(Counted(static_cast<int64_t>(r.DatedByFileTime.size()),
                             TText::CardDatedByFileTimeOne, TText::CardDatedByFileTimeMany),
                     r.DatedByFileTime, maxNames);
}

std::string FailureLines(const std::vector<TBatchFailure>& list, size_t maxLines) {
    std::string text;
    size_t shown = 0;
    for (const TBatchFailure& f : list) {
        // Tested before a line is written, so the closing line appears just when entries remain.
        // Ten failures with maxLines 3 give three lines and a rest of 7; with maxLines 0 there is
        // the closing line alone, counting all ten.
        if (shown == maxLines) {
            text +=
                Text(TText::CardMoreLines, {Number(static_cast<int64_t>(list.size() - shown))}) +
                "\n";
            break;
        }
        // Names from a card may hold control characters.
        text +=
            Text(TText::CardFailureLine, {PrintableText(f.File), PrintableText(f.Message)}) + "\n";
        ++shown;
    }
    return text;
}

std::string FailureList(const TBatchResult& r, size_t maxLines) {
    return FailureLines(r.Failures, maxLines);
}

std::string WarningList(const TBatchResult& r, size_t maxLines) {
    return FailureLines(r.Warnings, maxLines);
}

std::string FlushFailureText(const TBatchResult& r) {
    if (r.FlushFailure.empty()) return {};
    return PrintableText(r.FlushFailure) + "\n" +
           (r.Copied == 1 ? std::string(Text(TText::CardCopyNotFlushed))
                          : Text(TText::CardCopiesNotFlushed, {Number(r.Copied)}));
}

std::string LeftBehindText(const TBatchResult& r, bool dryRun, size_t maxNames) {
    if (r.LeftBehind.empty()) return {};
    std::unordered_set<std::string> failed;
    for (const TBatchFailure& f : r.Failures)
        failed.insert(f.File);
    // Failed pictures are counted, not named: the failure list names them.
    std::vector<std::string> named;
    // Failures and files left behind are matched by their exact text, so both lists have to spell
    // a file the same way.
    for (const std::string& file : r.LeftBehind)
        if (failed.count(file) == 0) named.push_back(file);
    // Decided before the names are dropped below, so that a maxNames of 0 still gives the sentence
    // with its count.
    if (named.empty()) return {};
    // Counts the failed pictures that are also left behind, not all failures. With three files
    // left, one of them failed, named holds two, the sentence says three files and the part on
    // failures says one.
    const auto failedLeft = static_cast<int64_t>(r.LeftBehind.size() - named.size());
    std::string count =
        Counted(static_cast<int64_t>(r.LeftBehind.size()), TText::CardFileOne, TText::CardFileMany);
    if (failedLeft > 0) count = Text(TText::CardWithFailed, {count, Number(failedLeft)});
    // Unlike the other lists, no names at all when none are asked for.
    if (maxNames == 0) named.clear();
    return WithNames(Text(dryRun ? TText::CardLeftBehindDryRun : TText::CardLeftBehind, {count}),
                     named, maxNames);
}

std::string LeftBehindList(const TBatchResult& r) {
    std::unordered_set<std::string> failed;
    for (const TBatchFailure& f : r.Failures)
        failed.insert(f.File);
    std::string text;
    // Follows the same rule as LeftBehindText but has no limit, and is empty when just failed
    // pictures are left.
    for (const std::string& file : r.LeftBehind)
        if (failed.count(file) == 0) text += PrintableText(file) + "\n";
    return text;
}

std::string NotListedText(int notListed) {
    if (notListed <= 0) return {};
    return Counted(notListed, TText::CardNotListedOne, TText::CardNotListedMany);
}

} // namespace lumbrel
