// Profile (INI) files with the Windows private-profile semantics: section
// and key names match without regard to case, the first matching section
// and key win, blanks around names and values are ignored, a value is one
// line. Every operation opens the file anew; what it held is parsed once per
// identity of the file (device, inode, size, modification time), so asking
// for many keys costs one read. Only a regular file is read (a FIFO or a
// folder is refused, never waited on), and none larger than MaxFileSize.
// Every write replaces the whole file atomically, so a crash or a concurrent
// reader never sees half a file.
#pragma once

#include "platform/exceptions.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lumbrel {

// A value longer than TIniFile::MaxValueLength: never used cut, since a cut
// folder name names another folder.
class EIniValueTooLong : public EIniFileException {
    using EIniFileException::EIniFileException;
};

class TIniFile {
public:
    // A value is at most this many bytes long: a longer one is refused when
    // read and when written.
    static constexpr size_t MaxValueLength = 2047;
    // A settings file is a few lines; anything larger is refused unread.
    static constexpr int64_t MaxFileSize = int64_t{16} * 1024 * 1024;

    explicit TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}
    const std::string& FileName() const { return fileName_; }

    // The value of key in section; defaultValue when the file, section or key
    // is missing. Matching quotes around the value are dropped. Raises
    // EIniValueTooLong for a value longer than MaxValueLength, and
    // EFOpenError when the file is there but is no regular file, cannot be
    // read or is larger than MaxFileSize.
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    // The same, but a longer value is cut to MaxValueLength (on a character
    // boundary): only for values cut to a shorter field anyway.
    std::string ReadStringCut(const std::string& section, const std::string& key,
                              const std::string& defaultValue) const;
    // Rewrites the key's line, or adds the key (and the section, and the
    // file) as needed; every other line is kept as it stands. Raises
    // EIniFileException "Unable to write to <file>" when the file cannot be
    // replaced (the old file is then left as it was), when a name or the
    // value would not fit on one line, or when the value is longer than
    // MaxValueLength (it could not be read back whole).
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    // Section names in file order (a missing file has none).
    std::vector<std::string> ReadSections() const;
    // Removes the first section of that name with all its lines; nothing
    // happens when there is none.
    void EraseSection(const std::string& section);
    // The same for each of sections, in one write.
    void EraseSections(const std::vector<std::string>& sections);

private:
    std::string fileName_;
};

// Removes the temporary files that a write to the settings file iniPath left
// beside it when its program was killed (".<name>.<pid>.<n>.tmp"): those of a
// process that no longer runs, or untouched for five minutes. Nothing else
// is touched; failures are ignored.
void RemoveStaleIniTemporaries(const std::string& iniPath);

} // namespace lumbrel
