/*
 * Matches names against wildcard masks and lists the files of a folder that fit one. Names and
 * masks are both folded to UTF-16 before they are compared, so Match itself can compare unit by
 * unit. FindFiles splits the mask once, tests each entry's folded name against the parts, and
 * sorts by that same folded form before handing back the names as the folder spells them.
 */
#include "platform/dirlist.h"

#include "platform/files.h"
#include "platform/unicode.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace lumbrel {

namespace fs = std::filesystem;

namespace {
bool Match(const std::u16string& n, const std::u16string& m) {
    // Iterative wildcard match with one backtrack point: linear in practice,
    // never recursive on hostile masks.
    size_t i = 0, j = 0, star = std::u16string::npos, mark = 0;
    while (i < n.size()) {
        if (j < m.size() && (m[j] == u'?' || m[j] == n[i])) {
            ++i;
            ++j;
        } else if (j < m.size() && m[j] == u'*') {
            star = j++;
            mark = i;
        } else if (star != std::u16string::npos) {
            // On a mismatch the latest star takes one more character and matching resumes behind
            // it. With "abab" and "*ab", the first "ab" uses up the mask too early, so mark moves
            // to 1, then 2, where the second "ab" fits.
            j = star + 1;
            i = ++mark;
        } else {
            return false;
        }
    }
    while (j < m.size() && m[j] == u'*')
        ++j;
    return j == m.size();
}

// The parts of a mask, folded, without blanks around them; empty ones dropped.
std::vector<std::u16string> MaskParts(std::string_view mask) {
    std::vector<std::u16string> parts;
    size_t from = 0;
    while (from <= mask.size()) {
        size_t end = mask.find(';', from);
        if (end == std::string_view::npos) end = mask.size();
        std::string_view part = mask.substr(from, end - from);
        while (!part.empty() && (part.front() == ' ' || part.front() == '\t'))
            part.remove_prefix(1);
        while (!part.empty() && (part.back() == ' ' || part.back() == '\t'))
            part.remove_suffix(1);
        if (!part.empty()) parts.push_back(FoldedUtf16(part));
        // The last part has no ";" behind it, so from becomes size() + 1 and the loop ends.
        from = end + 1;
    }
    return parts;
}

// With no parts, as for an empty mask or ";", any_of is false and nothing matches.
bool MatchAny(const std::u16string& name, const std::vector<std::u16string>& parts) {
    return std::any_of(parts.begin(), parts.end(),
                       [&](const std::u16string& m) { return Match(name, m); });
}
} // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
    return MatchAny(FoldedUtf16(name), MaskParts(mask));
}

std::string MaskExtension(std::string_view mask) {
    // Trailing blanks must go before the extension is taken, or "*.jpg ;*.png" would give one with
    // a blank in it.
    std::string first(mask.substr(0, mask.find(';')));
    while (!first.empty() && (first.back() == ' ' || first.back() == '\t'))
        first.pop_back();
    return ExtractFileExt(first);
}

int CompareTextNoCase(std::string_view a, std::string_view b) {
    const std::u16string fa = FoldedUtf16(a), fb = FoldedUtf16(b);
    return fa < fb ? -1 : fa > fb ? 1 : 0;
}

bool FindFiles(const std::string& folder, std::string_view mask, std::vector<std::string>& names) {
    std::error_code error;
    // A folder that cannot be read ends the listing where it stopped.
    fs::directory_iterator it(folder.empty() ? "/" : folder, error);
    if (error) return false;
    const std::vector<std::u16string> parts = MaskParts(mask);
    // The folded name comes first in the pair, so it decides the order; names that differ only in
    // case fall back to their own bytes, which keeps the result independent of the folder's order.
    std::vector<std::pair<std::u16string, std::string>> found;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        std::string name = it->path().filename().native();
        std::u16string folded = FoldedUtf16(name);
        if (!MatchAny(folded, parts)) continue;
        // Regular files only; a link counts as what it points at.
        if (!fs::is_regular_file(it->status(error))) continue;
        found.emplace_back(std::move(folded), std::move(name));
    }
    if (found.empty()) return false;
    std::sort(found.begin(), found.end());
    names.clear();
    for (auto& f : found)
        names.push_back(std::move(f.second));
    return true;
}

} // namespace lumbrel
