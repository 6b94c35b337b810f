#include "organizer/cardlisting.h"

#include "organizer/cardpaths.h"
#include "organizer/companions.h"
#include "platform/dirlist.h"
#include "platform/dirwalk.h"
#include "platform/files.h"
#include "platform/newfile.h"
#include "platform/unicode.h"

#include <algorithm>
#include <deque>
#include <dirent.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unordered_set>

namespace lumbrel {

using cardpaths::IsRegularFile;
using cardpaths::IsRootFolder;
using cardpaths::Stem;

namespace {
// Bounds of the search for pictures below a folder that lists none.
constexpr int kMaxSearchDepth = 4;
constexpr int kMaxSearchFolders = 2000;

bool IsFolder(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An empty folder text means the root, whose tree is never walked.
bool WalksTree(const std::string& folder, const TImportOptions& options) {
    return options.Recursive && !IsRootFolder(folder);
}
} // namespace

bool HasPicturesBelow(const std::string& folder, const std::string& mask) {
    if (IsRootFolder(folder)) return false;
    // Breadth first: a card's DCIM/100CANON is found after few folders.
    std::deque<std::pair<std::string, int>> pending{{IncludeTrailingPathDelimiter(folder), 0}};
    for (int visited = 0; !pending.empty() && visited < kMaxSearchFolders; ++visited) {
        const auto [path, depth] = pending.front();
        pending.pop_front();
        std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(path.c_str()), closedir);
        if (!d) continue;
        // Safe: this stream is read by this thread alone (readdir_r is deprecated).
        while (dirent* e = readdir(d.get())) { // NOLINT(concurrency-mt-unsafe)
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string full = path + name;
            if (IsFolder(full)) {
                if (depth < kMaxSearchDepth && name[0] != '.')
                    pending.emplace_back(full + "/", depth + 1);
            } else if (depth > 0 && MatchesMask(name, mask) && IsRegularFile(full)) {
                return true;
            }
        }
    }
    return false;
}

std::vector<std::string> ListDestinationPictures(const std::string& folder,
                                                 const std::string& mask) {
    std::vector<std::string> items;
    for (std::string& rel : ListFilesBelow(folder, !IsRootFolder(folder)))
        if (MatchesMask(ExtractFileName(rel), mask)) items.push_back(std::move(rel));
    // The folder's own files first, then the folders below, newest first.
    std::stable_sort(items.begin(), items.end(), [](const std::string& a, const std::string& b) {
        const std::string fa = ExtractFilePath(a), fb = ExtractFilePath(b);
        if (fa.empty() || fb.empty()) return fa.empty() && !fb.empty();
        return CompareTextNoCase(fa, fb) > 0;
    });
    return items;
}

std::vector<std::string> ListDestinationCopies(const std::string& folder) {
    std::vector<std::string> items = ListDestinationPictures(folder, "*");
    std::erase_if(items,
                  [](const std::string& rel) { return ExtractFileName(rel).starts_with('.'); });
    return items;
}

TSourceListing ListSourcePictures(const std::string& folder, const std::string& mask,
                                  const TImportOptions& options) {
    TSourceListing listing;
    std::vector<std::string> linksOut;
    std::vector<std::string> all = ListFilesBelow(folder, WalksTree(folder, options), &linksOut);
    // A link out of the source is never followed: left where it is, and said.
    if (!linksOut.empty()) {
        const std::unordered_set<std::string> out(linksOut.begin(), linksOut.end());
        std::erase_if(all, [&](const std::string& rel) { return out.count(rel) != 0; });
        listing.NotListed += static_cast<int>(linksOut.size());
    }
    // Listed pictures by folder and folded stem: what companions attach to.
    using TStemKey = std::pair<std::string, std::u16string>;
    std::set<TStemKey> stems;
    const auto keyOf = [](const std::string& rel) {
        return TStemKey(ExtractFilePath(rel), FoldedUtf16(Stem(ExtractFileName(rel))));
    };
    // Whether each file is a listed picture: the mask is matched once.
    std::vector<char> listed(all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string name = ExtractFileName(all[i]);
        listed[i] = static_cast<char>(name != TFolderLock::kFileName && MatchesMask(name, mask));
        if (listed[i] && options.Companions) stems.insert(keyOf(all[i]));
    }
    const auto pictureCompanion = [&](const std::string& rel) {
        return options.Companions && IsCompanionExtension(ExtractFileExt(rel)) &&
               stems.count(keyOf(rel)) != 0;
    };
    // With every file of the camera: the files that are items of their own.
    const auto ownItem = [&](const std::string& rel) {
        const std::string name = ExtractFileName(rel);
        // A sidecar is never an item: it goes with its file, or stays.
        return options.AllFiles && !name.empty() && name[0] != '.' && !pictureCompanion(rel) &&
               !IsNewFileTemporaryName(name) && !IsSidecarExtension(ExtractFileExt(name));
    };
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string& rel = all[i];
        if (listed[i]) {
            listing.Items.push_back(rel);
            continue;
        }
        const std::string name = ExtractFileName(rel);
        // A batch's lock in a folder that is also a destination is no picture.
        if (name == TFolderLock::kFileName) continue;
        if (ownItem(rel)) {
            listing.Items.push_back(rel);
        } else if (!pictureCompanion(rel)) {
            ++listing.NotListed;
        }
    }
    return listing;
}

std::vector<std::string> ListLeftBehind(const std::string& folder, const TImportOptions& options,
                                        const std::unordered_set<std::string>& done,
                                        const std::vector<std::string>& ownCopies) {
    const std::string base = IncludeTrailingPathDelimiter(folder);
    std::vector<std::string> left;
    for (std::string& rel : ListFilesBelow(folder, WalksTree(folder, options))) {
        const std::string name = ExtractFileName(rel);
        if (done.count(base + rel) != 0 || name == TFolderLock::kFileName ||
            IsNewFileTemporaryName(name))
            continue;
        left.push_back(std::move(rel));
    }
    if (left.empty() || ownCopies.empty()) return left;
    // Copies made inside the source (it is also the destination) are no
    // file of the card: known by their identity, whatever path names them.
    std::set<std::pair<dev_t, ino_t>> copies;
    for (const std::string& path : ownCopies)
        if (struct stat st{}; stat(path.c_str(), &st) == 0) copies.emplace(st.st_dev, st.st_ino);
    std::erase_if(left, [&](const std::string& rel) {
        struct stat st {};
        return stat((base + rel).c_str(), &st) == 0 && copies.count({st.st_dev, st.st_ino}) != 0;
    });
    return left;
}

} // namespace lumbrel
