// Small file checks the card import's listing, companions and imported
// copies share.
#pragma once

#include "platform/files.h"

#include <string>
#include <sys/stat.h>

namespace lumbrel::cardpaths {

// The name without its extension.
inline std::string Stem(const std::string& name) {
    return name.substr(0, name.size() - ExtractFileExt(name).size());
}

inline bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An empty folder text means the root, whose tree is never walked.
inline bool IsRootFolder(const std::string& folder) {
    return folder.empty() || folder == "/";
}

} // namespace lumbrel::cardpaths
