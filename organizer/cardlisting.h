// The card import's listings: the source list over the folders below the
// source, what a batch left in it, and the destination's copies.
#pragma once

#include "organizer/importoptions.h"

#include <string>
#include <unordered_set>
#include <vector>

namespace lumbrel {

struct TSourceListing {
    // File names, or paths relative to the source folder when recursive.
    std::vector<std::string> Items;
    // Files of the source folder (of its tree when recursive) that will not be
    // copied: not matching the mask and, with companions, nobody's companion.
    int NotListed = 0;
};

// The source list as the options ask: the folder alone or its tree (hidden
// folders skipped; never the tree of the root), sorted by relative path
// without regard to case. With every camera file, the files the mask does
// not list are items too (hidden ones not), but companions of a listed
// picture and, with companions, the sidecars of such an item.
TSourceListing ListSourcePictures(const std::string& folder, const std::string& mask,
                                  const TImportOptions& options);

// The files of folder (of its tree when options.Recursive, walked as
// ListSourcePictures walks it) that a batch left where they were, as paths
// relative to folder in the listing's order: every regular file, hidden ones
// too, but those whose source path (folder with a delimiter, then the
// relative path) is in done, this program's lock and temporary files, and the
// batch's own copies (ownCopies, full paths, matched by identity: a
// destination may lie inside the source). One walk and a lookup per file.
std::vector<std::string> ListLeftBehind(const std::string& folder, const TImportOptions& options,
                                        const std::unordered_set<std::string>& done,
                                        const std::vector<std::string>& ownCopies);

// True when a folder below folder (hidden ones skipped, links not followed)
// holds a file the mask lists: what a non-recursive listing would miss. The
// search is bounded (a few levels, a few thousand folders), so a large tree
// costs little; beyond that it answers false. Never searches the root's tree.
bool HasPicturesBelow(const std::string& folder, const std::string& mask);

// The destination list: the files of folder the mask lists, by name, then
// those of the folders below as relative paths ("2008/05/x.jpg"), the folders
// in reverse order of their paths (date folders: the newest first), each
// folder's files by name. The root's tree is never walked.
std::vector<std::string> ListDestinationPictures(const std::string& folder,
                                                 const std::string& mask);
// The same for every copy a batch makes there (RAW, HEIC, video, sidecars):
// every file but hidden ones (a lock, a copy on its way).
std::vector<std::string> ListDestinationCopies(const std::string& folder);

} // namespace lumbrel
