// Listing a folder together with the folders below it, as a camera card
// holds its pictures (DCIM/100CANON, DCIM/101CANON, ...).
#pragma once

#include <string>
#include <vector>

namespace lumbrel {

// Paths relative to folder ("DCIM/100CANON/IMG_0001.JPG") of the regular
// files in folder and, when recursive, in every folder below it, sorted by
// relative path without regard to case. Hidden folders (a name starting with
// ".") are skipped; hidden files are listed. A link to a folder is followed
// only when it leads to a folder inside folder that the walk has not entered
// yet, so a walk never leaves folder and never loops. An empty folder text
// means the root. A folder that cannot be read gives nothing. A link to a
// file is listed as a file; those that lead out of folder are also put in
// linksOut, when given, in the same order.
std::vector<std::string> ListFilesBelow(const std::string& folder, bool recursive,
                                        std::vector<std::string>* linksOut = nullptr);

// Whether path, a file of the tree at root, is a regular file that lies in
// it: not a link, or a link whose target is inside root.
bool IsRegularFileInside(const std::string& path, const std::string& root);

} // namespace lumbrel
