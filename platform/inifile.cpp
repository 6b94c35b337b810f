#include "platform/inifile.h"

#include "platform/newfile.h"

#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/streams.h"
#include "platform/unicode.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace lumbrel {

namespace {

[[noreturn]] void ThrowWriteError(const std::string& path) {
    throw EIniFileException(TErrorKind::SettingsUnwritable, {path});
}

// The file rewritten whole, or left as it was.
void ReplaceFile(const std::string& path, const std::string& bytes) {
    try {
        ReplaceFileContents(path, bytes);
    } catch (const EFileError&) {
        ThrowWriteError(path);
    }
}

constexpr std::string_view kBlanks = " \t";

// A value the reader would change (blanks at either end are trimmed, one
// pair of matching quotes is dropped) is written inside double quotes.
std::string StoredValue(const std::string& value);

std::string_view Trim(std::string_view s) {
    const size_t b = s.find_first_not_of(kBlanks);
    if (b == std::string_view::npos) return {};
    const size_t e = s.find_last_not_of(kBlanks);
    return s.substr(b, e - b + 1);
}

std::string StoredValue(const std::string& value) {
    const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                        value.back() == value.front();
    if (Trim(value).size() == value.size() && !quoted) return value;
    return '"' + value + '"';
}

enum class TLineKind : uint8_t { lkSection, lkKey };

// A section or key line. Offsets into the text fit 32 bits, since no file
// above MaxFileSize is read.
struct TLine {
    uint32_t Begin = 0; // first byte
    uint32_t End = 0;   // end of the text, line break excluded
    uint32_t Next = 0;  // start of the next line
    uint32_t NameAt = 0, NameSize = 0;
    uint32_t ValueAt = 0, ValueSize = 0;
    TLineKind Kind = TLineKind::lkKey;
};

// The file split into lines; only section and key lines are kept (the
// others are never looked at, and a large file of them costs no memory).
class TIniText {
public:
    explicit TIniText(std::string text) : text_(std::move(text)) {
        size_t pos = 0;
        while (pos < text_.size()) {
            size_t nl = text_.find('\n', pos);
            const size_t next = nl == std::string::npos ? text_.size() : nl + 1;
            if (nl == std::string::npos) nl = text_.size();
            const size_t end = (nl > pos && text_[nl - 1] == '\r') ? nl - 1 : nl;
            if (pos == 0) crlf_ = text_.compare(end, 2, "\r\n") == 0;
            Classify(pos, end, next);
            lastLineBegin_ = pos;
            lastLineEnd_ = end;
            pos = next;
        }
        IndexSections();
    }
    TIniText(const TIniText&) = delete;
    TIniText& operator=(const TIniText&) = delete;

    const std::string& Text() const { return text_; }
    const std::vector<TLine>& Lines() const { return lines_; }
    const char* LineBreak() const { return crlf_ ? "\r\n" : "\n"; }
    // The file's last line, line break excluded (empty for an empty file).
    std::string_view LastLine() const {
        return std::string_view(text_).substr(lastLineBegin_, lastLineEnd_ - lastLineBegin_);
    }
    std::string_view Name(const TLine& line) const {
        return std::string_view(text_).substr(line.NameAt, line.NameSize);
    }
    std::string_view Value(const TLine& line) const {
        return std::string_view(text_).substr(line.ValueAt, line.ValueSize);
    }

    // Index of the first header of section, or npos; with skip, the first
    // whose index skip does not refuse.
    size_t FindSection(std::string_view section,
                       const std::function<bool(size_t)>& skip = nullptr) const {
        const uint64_t hash = FoldedHash(section);
        auto it = std::lower_bound(sectionIndex_.begin(), sectionIndex_.end(),
                                   std::pair<uint64_t, uint32_t>{hash, 0});
        // Same hash, in file order: the first that really matches.
        for (; it != sectionIndex_.end() && it->first == hash; ++it)
            if (SameText(Name(lines_[it->second]), section) && !(skip && skip(it->second)))
                return it->second;
        return npos;
    }
    // Index one past the last line of the section whose header is at index h.
    size_t SectionEnd(size_t h) const {
        size_t i = h + 1;
        while (i < lines_.size() && lines_[i].Kind != TLineKind::lkSection)
            ++i;
        return i;
    }
    size_t FindKey(size_t h, std::string_view key) const {
        for (size_t i = h + 1, end = SectionEnd(h); i < end; ++i)
            if (lines_[i].Kind == TLineKind::lkKey && SameText(Name(lines_[i]), key)) return i;
        return npos;
    }

    static constexpr size_t npos = static_cast<size_t>(-1);

private:
    // The same for names that SameText takes for equal.
    static uint64_t FoldedHash(std::string_view s) {
        uint64_t h = 1469598103934665603ull;
        for (size_t i = 0; i < s.size();) {
            const TUtf8Char c = Utf8CharAt(s, i);
            h = (h ^ FoldCase(c.CodePoint)) * 1099511628211ull;
            i += c.Length;
        }
        return h;
    }

    void IndexSections() {
        for (size_t i = 0; i < lines_.size(); ++i)
            if (lines_[i].Kind == TLineKind::lkSection)
                sectionIndex_.emplace_back(FoldedHash(Name(lines_[i])), static_cast<uint32_t>(i));
        std::sort(sectionIndex_.begin(), sectionIndex_.end());
    }

    void Classify(size_t begin, size_t end, size_t next) {
        size_t from = begin;
        if (begin == 0 && std::string_view(text_).substr(0, end).starts_with("\xEF\xBB\xBF"))
            from = 3;
        const std::string_view all(text_);
        const std::string_view t = Trim(all.substr(from, end - from));
        const auto at = [&](std::string_view part) {
            return static_cast<uint32_t>(part.data() - text_.data());
        };
        TLine line;
        line.Begin = static_cast<uint32_t>(begin);
        line.End = static_cast<uint32_t>(end);
        line.Next = static_cast<uint32_t>(next);
        if (t.starts_with('[')) {
            const size_t close = t.find(']');
            if (close == std::string_view::npos) return;
            const std::string_view name = Trim(t.substr(1, close - 1));
            line.Kind = TLineKind::lkSection;
            line.NameAt = name.empty() ? at(t) + 1 : at(name);
            line.NameSize = static_cast<uint32_t>(name.size());
            lines_.push_back(line);
            return;
        }
        if (t.starts_with(';')) return;
        const size_t eq = t.find('=');
        if (eq == std::string_view::npos || eq == 0) return;
        const std::string_view name = Trim(t.substr(0, eq));
        const std::string_view value = Trim(t.substr(eq + 1));
        line.Kind = TLineKind::lkKey;
        line.NameAt = at(name);
        line.NameSize = static_cast<uint32_t>(name.size());
        line.ValueAt = value.empty() ? at(t) + static_cast<uint32_t>(eq) + 1 : at(value);
        line.ValueSize = static_cast<uint32_t>(value.size());
        lines_.push_back(line);
    }

    std::string text_;
    std::vector<TLine> lines_;
    std::vector<std::pair<uint64_t, uint32_t>> sectionIndex_;
    size_t lastLineBegin_ = 0, lastLineEnd_ = 0;
    bool crlf_ = false;
};

// The identity of a file's content as far as its name and status tell. The
// name counts too: a file removed and another made at once may get its
// inode back within one tick of the file times.
struct TFileIdentity {
    std::string Path;
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    timespec Modified{}, Changed{};
    TFileIdentity(std::string path, const struct stat& st)
        : Path(std::move(path)), Device(st.st_dev), Inode(st.st_ino), Size(st.st_size),
          Modified(st.st_mtim), Changed(st.st_ctim) {}
    bool operator==(const TFileIdentity& o) const {
        const auto same = [](const timespec& a, const timespec& b) {
            return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
        };
        return Path == o.Path && Device == o.Device && Inode == o.Inode && Size == o.Size &&
               same(Modified, o.Modified) && same(Changed, o.Changed);
    }
};

// The file parsed; nullptr when it does not exist. The last file parsed is
// kept while its identity stays the same: the settings are asked for key
// after key, by two threads during a batch.
std::shared_ptr<const TIniText> LoadIni(const std::string& path) {
    static std::mutex guard;
    static std::optional<TFileIdentity> lastIdentity;
    static std::shared_ptr<const TIniText> last;

    // Without blocking: a FIFO put in the file's place must not hang us.
    const TRegularFileOpen file = OpenRegularFile(AT_FDCWD, path.c_str(), O_RDONLY | O_NOCTTY);
    if (file.Fd < 0 && (file.Error == ENOENT || file.Error == ENOTDIR)) return nullptr;
    if (file.Fd < 0 && file.Error == 0) throw EFOpenError(path, TErrorKind::NotARegularFile);
    if (file.Fd < 0) throw EFOpenError(path, file.Error);
    struct TCloser {
        int handle;
        ~TCloser() { close(handle); }
    } closer{file.Fd};
    const int fd = file.Fd;
    const struct stat& st = file.Stat;
    if (st.st_size > TIniFile::MaxFileSize)
        throw EFOpenError(path, TErrorKind::SettingsFileTooLarge);
    const TFileIdentity identity(path, st);
    const std::lock_guard<std::mutex> lock(guard);
    if (last && lastIdentity && *lastIdentity == identity) return last;

    std::string bytes;
    bytes.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EFOpenError(path, errno);
        }
        // A file that grows while read is held to the same limit.
        if (bytes.size() + static_cast<size_t>(n) > static_cast<size_t>(TIniFile::MaxFileSize))
            throw EFOpenError(path, TErrorKind::SettingsFileTooLarge);
        bytes.append(buf, static_cast<size_t>(n));
    }
    auto parsed = std::make_shared<const TIniText>(std::move(bytes));
    // Kept only when nobody changed the file while it was read.
    struct stat after {};
    if (fstat(fd, &after) == 0 && TFileIdentity(path, after) == identity) {
        last = parsed;
        lastIdentity = identity;
    }
    return parsed;
}

bool FitsOnOneLine(std::string_view s) {
    return s.find_first_of("\r\n") == std::string_view::npos;
}

} // namespace

namespace {
// The file as a write finds it; a file that is there but cannot be read is
// never replaced, and that is the write's failure.
std::shared_ptr<const TIniText> LoadForWrite(const std::string& path) {
    try {
        return LoadIni(path);
    } catch (const EFOpenError&) {
        ThrowWriteError(path);
    }
}

// The stored value of key in section (quotes dropped); nullopt when absent.
std::optional<std::string_view> FindValue(const TIniText& ini, const std::string& section,
                                          const std::string& key) {
    const size_t h = ini.FindSection(section);
    if (h == TIniText::npos) return std::nullopt;
    const size_t k = ini.FindKey(h, key);
    if (k == TIniText::npos) return std::nullopt;
    std::string_view value = ini.Value(ini.Lines()[k]);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

} // namespace

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
    const std::shared_ptr<const TIniText> ini = LoadIni(fileName_);
    if (!ini) return defaultValue;
    const std::optional<std::string_view> value = FindValue(*ini, section, key);
    if (!value) return defaultValue;
    if (value->size() > MaxValueLength) {
        EIniValueTooLong error(TErrorKind::SettingsValueTooLongToRead,
                               {key, section, std::to_string(MaxValueLength)});
        error.SetFileName(fileName_);
        throw error;
    }
    return std::string(*value);
}

std::string TIniFile::ReadStringCut(const std::string& section, const std::string& key,
                                    const std::string& defaultValue) const {
    const std::shared_ptr<const TIniText> ini = LoadIni(fileName_);
    if (!ini) return defaultValue;
    const std::optional<std::string_view> value = FindValue(*ini, section, key);
    return value ? Utf8LeftBytes(*value, MaxValueLength) : defaultValue;
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& rawValue) {
    // A line break in a name or value would add lines the caller never wrote.
    if (!FitsOnOneLine(section) || !FitsOnOneLine(key) || !FitsOnOneLine(rawValue) ||
        section.find(']') != std::string::npos || key.find('=') != std::string::npos ||
        Trim(key).empty())
        ThrowWriteError(fileName_);
    // What could not be read back whole is not stored.
    if (rawValue.size() > MaxValueLength)
        throw EIniValueTooLong(TErrorKind::SettingsValueTooLongToWrite,
                               {fileName_, key, section, std::to_string(MaxValueLength)});
    const std::string value = StoredValue(rawValue);
    const std::shared_ptr<const TIniText> loaded = LoadForWrite(fileName_);
    const TIniText empty{std::string()};
    const TIniText& ini = loaded ? *loaded : empty;
    const std::string& text = ini.Text();
    const auto& lines = ini.Lines();
    const std::string eol = ini.LineBreak();
    std::string out;

    const size_t h = ini.FindSection(section);
    if (h == TIniText::npos) {
        out = text;
        if (!out.empty() && out.back() != '\n') out += eol;
        if (!text.empty() && !Trim(ini.LastLine()).empty()) out += eol;
        out += "[" + section + "]" + eol + key + "=" + value + eol;
    } else if (const size_t k = ini.FindKey(h, key); k != TIniText::npos) {
        const TLine& line = lines[k];
        // Keep the key as the file spells it; only its value changes.
        const size_t nameEnd = text.find('=', line.Begin);
        out = text.substr(0, nameEnd + 1) + value + text.substr(line.End);
    } else {
        // After the section's last key (or its header), before trailing blank lines.
        size_t last = h;
        for (size_t i = h + 1, end = ini.SectionEnd(h); i < end; ++i)
            if (lines[i].Kind == TLineKind::lkKey) last = i;
        const TLine& line = lines[last];
        out = text.substr(0, line.Next);
        // The last line of the file may end without a line feed (or in a lone CR).
        if (text[line.Next - 1] == '\r')
            out += '\n';
        else if (text[line.Next - 1] != '\n')
            out += eol;
        out += key + "=" + value + eol + text.substr(line.Next);
    }
    ReplaceFile(fileName_, out);
}

std::vector<std::string> TIniFile::ReadSections() const {
    const std::shared_ptr<const TIniText> ini = LoadIni(fileName_);
    std::vector<std::string> names;
    if (!ini) return names;
    for (const TLine& line : ini->Lines())
        if (line.Kind == TLineKind::lkSection) names.emplace_back(ini->Name(line));
    return names;
}

void TIniFile::EraseSection(const std::string& section) {
    EraseSections({section});
}

void TIniFile::EraseSections(const std::vector<std::string>& sections) {
    const std::shared_ptr<const TIniText> ini = LoadForWrite(fileName_);
    if (!ini) return;
    const auto& lines = ini->Lines();
    // Each name's first header not cut yet, with its lines, as erasing the
    // sections one after the other would: a name given twice erases two.
    std::vector<std::pair<size_t, size_t>> cuts;
    std::unordered_set<size_t> headers;
    for (const std::string& section : sections) {
        const size_t h =
            ini->FindSection(section, [&](size_t at) { return headers.count(at) > 0; });
        if (h == TIniText::npos) continue;
        headers.insert(h);
        const size_t end = ini->SectionEnd(h);
        cuts.emplace_back(lines[h].Begin,
                          end < lines.size() ? lines[end].Begin : ini->Text().size());
    }
    if (cuts.empty()) return;
    std::sort(cuts.begin(), cuts.end());
    std::string out;
    size_t from = 0;
    for (const auto& [begin, end] : cuts) {
        out.append(ini->Text(), from, begin - from);
        from = end;
    }
    out.append(ini->Text(), from);
    ReplaceFile(fileName_, out);
}

namespace {
// Whether name is "<prefix><digits>.<digits>.tmp"; pid gets the first number.
bool IsIniTemporaryName(std::string_view name, std::string_view prefix, pid_t& pid) {
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) return false;
    name = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    const size_t dot = name.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size() || dot > 9)
        return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (i != dot && (name[i] < '0' || name[i] > '9')) return false;
    pid = 0;
    for (size_t i = 0; i < dot; ++i)
        pid = pid * 10 + (name[i] - '0');
    return true;
}
} // namespace

void RemoveStaleIniTemporaries(const std::string& iniPath) {
    if (iniPath.empty()) return;
    const std::string target = FollowLinks(iniPath);
    const std::string dir = ExtractFilePath(target);
    const std::string prefix = "." + ExtractFileName(target) + ".";
    const int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    RemoveLeftTemporaries(fd, [&prefix](const char* name, TTemporaryName& parsed) {
        pid_t pid = 0;
        if (!IsIniTemporaryName(name, prefix, pid)) return false;
        parsed = {pid, -1};
        return true;
    });
    close(fd);
}

} // namespace lumbrel
