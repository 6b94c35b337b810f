// Profile (INI) files with the Windows private-profile semantics: section
// and key names match without regard to case, the first matching section
// and key win, blanks around names and values are ignored, a value is one
// line. Every operation opens the file anew; nothing is cached. Every write
// replaces the whole file atomically, so a crash or a concurrent reader never
// sees half a file.
#pragma once

#include <string>
#include <vector>

namespace lumbrel {

class TIniFile {
public:
    // A value read is at most this many bytes long (cut on a character boundary).
    static constexpr size_t MaxValueLength = 2047;

    explicit TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}
    const std::string& FileName() const { return fileName_; }

    // The value of key in section; defaultValue when the file, section or key
    // is missing. Matching quotes around the value are dropped.
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    // Rewrites the key's line, or adds the key (and the section, and the
    // file) as needed; every other line is kept as it stands. Raises
    // EIniFileException "Unable to write to <file>" when the file cannot be
    // replaced (the old file is then left as it was) or when a name or the
    // value would not fit on one line.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    // Section names in file order (a missing file has none).
    std::vector<std::string> ReadSections() const;
    // Removes the first section of that name with all its lines; nothing
    // happens when there is none.
    void EraseSection(const std::string& section);

private:
    std::string fileName_;
};

} // namespace lumbrel
