// Folder listing with a Windows-style wildcard mask.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumbrel {

// "*" matches any run of characters, "?" exactly one; letters match without
// regard to case (ASCII and Latin-1). A mask may hold several, separated by
// ";" ("*.jpg;*.jpeg"): the name matches when one of them does; blanks around
// each are ignored and empty ones match nothing.
bool MatchesMask(std::string_view name, std::string_view mask);

// The extension (with its dot) of a mask's first part: ".jpg" for
// "*.jpg;*.jpeg", "" when it has none. The default template's extension.
std::string MaskExtension(std::string_view mask);

// Comparison without regard to case (ASCII and Latin-1), for sorting names.
int CompareTextNoCase(std::string_view a, std::string_view b);

// Names (no folder) of the regular files in folder matching mask, hidden ones
// included, folders excluded, sorted without regard to case. An empty folder
// text means the root. Returns false (leaving names untouched) when the
// folder does not exist or nothing matches.
bool FindFiles(const std::string& folder, std::string_view mask, std::vector<std::string>& names);

} // namespace lumbrel
