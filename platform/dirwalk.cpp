#include "platform/dirwalk.h"

#include "platform/unicode.h"

#include <algorithm>
#include <dirent.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <tuple>
#include <utility>

namespace lumbrel {

namespace fs = std::filesystem;

namespace {
// Deeper than any card; a bound even where the visited set would not stop.
constexpr int kMaxDepth = 64;

std::u16string Folded(std::string_view s) {
    std::u16string w = Utf8ToUtf16(s);
    for (char16_t& c : w)
        c = static_cast<char16_t>(FoldCase(c));
    return w;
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

    void Folder(const std::string& relative, int depth) {
        // In sorted order, so that of two ways into one folder the same one
        // is always taken. A folder that cannot be read gives what was read.
        std::vector<std::tuple<std::u16string, std::string, bool>> entries;
        DIR* dir = opendir((root + relative).c_str());
        if (!dir) return;
        while (const dirent* entry = readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            // The folder's entry gives the type of all but links (no stat);
            // a link, or an entry of unknown type, is looked at below.
            const bool regular = entry->d_type == DT_REG;
            entries.emplace_back(Folded(name), std::string(name), regular);
        }
        closedir(dir);
        // The entries stay where they are; only pointers to them move.
        using TEntry = std::tuple<std::u16string, std::string, bool>;
        std::vector<const TEntry*> sorted;
        sorted.reserve(entries.size());
        for (const TEntry& entry : entries)
            sorted.push_back(&entry);
        std::sort(sorted.begin(), sorted.end(),
                  [](const TEntry* a, const TEntry* b) { return *a < *b; });
        for (const TEntry* entry : sorted) {
            const auto& [folded, name, regular] = *entry;
            std::string rel = relative + name;
            if (regular) {
                files.push_back(std::move(rel));
                continue;
            }
            struct stat st {};
            if (stat((root + rel).c_str(), &st) != 0) continue;
            if (S_ISREG(st.st_mode)) {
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

std::vector<std::string> ListFilesBelow(const std::string& folder, bool recursive) {
    TWalk walk;
    walk.root = folder.empty() ? "/" : folder;
    if (walk.root.back() != '/') walk.root += '/';
    walk.realRoot = RealPath(walk.root);
    walk.recursive = recursive;
    struct stat st {};
    if (walk.realRoot.empty() || stat(walk.root.c_str(), &st) != 0) return {};
    walk.visited.insert({st.st_dev, st.st_ino});
    walk.Folder("", 0);
    // One folder's names are in order already.
    if (!recursive) return std::move(walk.files);
    // Folded once per name, not once per comparison.
    std::vector<std::pair<std::u16string, std::string>> keyed;
    keyed.reserve(walk.files.size());
    for (std::string& f : walk.files)
        keyed.emplace_back(Folded(f), std::move(f));
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::string> out;
    out.reserve(keyed.size());
    for (auto& k : keyed)
        out.push_back(std::move(k.second));
    return out;
}

} // namespace lumbrel
