#include "platform/dirwalk.h"

#include "platform/files.h"
#include "platform/unicode.h"

#include <algorithm>
#include <dirent.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <utility>

namespace lumbrel {

namespace fs = std::filesystem;

namespace {
// Deeper than any card; a bound even where the visited set would not stop.
constexpr int kMaxDepth = 64;

// Items in the order of their names folded to UTF-16, then of their bytes:
// each name folded once, not once per comparison.
template <typename TItem, typename TNameOf, typename TKeyOf>
void SortByKey(std::vector<TItem>& items, TNameOf nameOf, TKeyOf keyOf) {
    using TKey = decltype(keyOf(std::string_view()));
    std::vector<std::pair<TKey, size_t>> keys;
    keys.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        keys.emplace_back(keyOf(nameOf(items[i])), i);
    std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        if (const int c = a.first.compare(b.first); c != 0) return c < 0;
        return nameOf(items[a.second]) < nameOf(items[b.second]);
    });
    std::vector<TItem> sorted;
    sorted.reserve(items.size());
    for (const auto& key : keys)
        sorted.push_back(std::move(items[key.second]));
    items.swap(sorted);
}

// Names all in ASCII, as cameras write them, fold to lower-case ASCII, which
// sorts as their UTF-16 form does, with no conversion.
template <typename TItem, typename TNameOf>
void SortByFoldedName(std::vector<TItem>& items, TNameOf nameOf) {
    const bool ascii = std::all_of(items.begin(), items.end(), [&](const TItem& item) {
        const std::string& name = nameOf(item);
        return std::all_of(name.begin(), name.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    });
    if (!ascii) return SortByKey(items, nameOf, FoldedUtf16);
    SortByKey(items, nameOf, [](std::string_view name) {
        std::string key(name);
        for (char& c : key)
            c = static_cast<char>(FoldCase(static_cast<unsigned char>(c)));
        return key;
    });
}

std::string RealPath(const std::string& path) {
    std::error_code error;
    return fs::canonical(path, error).native();
}

bool IsInside(const std::string& path, const std::string& root) {
    if (root == "/") return !path.empty() && path[0] == '/';
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

struct TWalk {
    std::string root;     // the folder as given, with a delimiter at the end
    std::string realRoot; // the folder with every link resolved
    bool recursive = false;
    std::set<std::pair<dev_t, ino_t>> visited;
    std::vector<std::string> files;
    std::vector<std::string>* linksOut = nullptr;

    void Folder(const std::string& relative, int depth) {
        // In sorted order, so that of two ways into one folder the same one
        // is always taken. A folder that cannot be read gives what was read.
        struct TEntry {
            std::string name;
            bool regular;
        };
        std::vector<TEntry> entries;
        DIR* dir = opendir((root + relative).c_str());
        if (!dir) return;
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's alone.
        while (const dirent* entry = readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            // The folder's entry gives the type of all but links (no stat);
            // a link, or an entry of unknown type, is looked at below.
            entries.push_back({std::string(name), entry->d_type == DT_REG});
        }
        closedir(dir);
        SortByFoldedName(entries, [](const TEntry& e) -> const std::string& { return e.name; });
        for (const auto& [name, regular] : entries) {
            std::string rel = relative + name;
            if (regular) {
                files.push_back(std::move(rel));
                continue;
            }
            struct stat st {};
            if (stat((root + rel).c_str(), &st) != 0) continue;
            if (S_ISREG(st.st_mode)) {
                // A link to a file elsewhere (IMG_0001.xmp -> /etc/passwd) is
                // no file of this tree.
                if (linksOut && !IsInside(RealPath(root + rel), realRoot)) linksOut->push_back(rel);
                files.push_back(rel);
            } else if (S_ISDIR(st.st_mode) && recursive && name[0] != '.' && depth < kMaxDepth) {
                if (!IsInside(RealPath(root + rel), realRoot)) continue;
                if (!visited.insert({st.st_dev, st.st_ino}).second) continue;
                Folder(rel + "/", depth + 1);
            }
        }
    }
};
} // namespace

std::vector<std::string> ListFilesBelow(const std::string& folder, bool recursive,
                                        std::vector<std::string>* linksOut) {
    TWalk walk;
    walk.root = IncludeTrailingPathDelimiter(folder.empty() ? "/" : folder);
    walk.realRoot = RealPath(walk.root);
    walk.recursive = recursive;
    walk.linksOut = linksOut;
    struct stat st {};
    if (walk.realRoot.empty() || stat(walk.root.c_str(), &st) != 0) return {};
    walk.visited.insert({st.st_dev, st.st_ino});
    walk.Folder("", 0);
    // One folder's names are in order already.
    if (!recursive) return std::move(walk.files);
    const auto self = [](const std::string& f) -> const std::string& { return f; };
    SortByFoldedName(walk.files, self);
    if (linksOut) SortByFoldedName(*linksOut, self);
    return std::move(walk.files);
}

bool IsRegularFileInside(const std::string& path, const std::string& root) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    if (S_ISREG(st.st_mode)) return true;
    if (!S_ISLNK(st.st_mode) || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const std::string realRoot = RealPath(root.empty() ? "/" : root);
    return !realRoot.empty() && IsInside(RealPath(path), realRoot);
}

} // namespace lumbrel
