#include "platform/inifile.h"

#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/unicode.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace lumbrel {

namespace {

[[noreturn]] void ThrowWriteError(const std::string& path) {
    throw EIniFileException("Unable to write to " + path);
}

// The file's bytes; nullopt when it cannot be read (missing, a folder, no
// permission). missing tells whether it simply does not exist.
std::optional<std::string> ReadWholeFile(const std::string& path, bool& missing) {
    missing = false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        missing = errno == ENOENT;
        return std::nullopt;
    }
    std::string out;
    char buf[8192];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return std::nullopt;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return out;
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The file a write really replaces: a symbolic link's target, so the link
// itself survives.
std::string WriteTarget(const std::string& path) {
    std::string target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
        std::string link(PATH_MAX, '\0');
        const ssize_t n = readlink(target.c_str(), link.data(), link.size());
        if (n < 0) return target;
        link.resize(static_cast<size_t>(n));
        target = link.starts_with('/') ? link : ExtractFilePath(target) + link;
    }
    return target;
}

// Writes bytes to a new file beside path, flushes it to disk, then renames
// it over path, keeping path's permission bits.
void ReplaceFile(const std::string& path, const std::string& bytes) {
    static std::atomic<unsigned> counter{0};
    const std::string target = WriteTarget(path);
    const std::string dir = ExtractFilePath(target);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = dir + "." + ExtractFileName(target) + "." + std::to_string(getpid()) + "." +
               std::to_string(counter++) + ".tmp";
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) ThrowWriteError(path);
    bool ok = true;
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        ok = fchmod(fd, st.st_mode & 07777) == 0;
        // Keep the owner too where we may (as root); otherwise it is ours.
        if (ok && (st.st_uid != geteuid() || st.st_gid != getegid())) {
            [[maybe_unused]] const int ignored = fchown(fd, st.st_uid, st.st_gid);
        }
    }
    ok = ok && WriteAll(fd, bytes) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        ThrowWriteError(path);
    }
    // Make the rename itself durable.
    const int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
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

enum class TLineKind { lkOther, lkSection, lkKey };

struct TLine {
    size_t Begin = 0; // first byte
    size_t End = 0;   // end of the text, line break excluded
    size_t Next = 0;  // start of the next line
    TLineKind Kind = TLineKind::lkOther;
    std::string_view Name;  // section or key name, trimmed
    std::string_view Value; // key value, trimmed
};

// The file split into lines, each classified.
class TIniText {
public:
    explicit TIniText(std::string text) : text_(std::move(text)) {
        size_t pos = 0;
        while (pos < text_.size()) {
            TLine line;
            line.Begin = pos;
            size_t nl = text_.find('\n', pos);
            line.Next = nl == std::string::npos ? text_.size() : nl + 1;
            if (nl == std::string::npos) nl = text_.size();
            line.End = (nl > pos && text_[nl - 1] == '\r') ? nl - 1 : nl;
            Classify(line);
            lines_.push_back(line);
            pos = line.Next;
        }
        crlf_ = !lines_.empty() && text_.compare(lines_.front().End, 2, "\r\n") == 0;
    }

    const std::string& Text() const { return text_; }
    const std::vector<TLine>& Lines() const { return lines_; }
    const char* LineBreak() const { return crlf_ ? "\r\n" : "\n"; }

    // Index of the first header of section, or npos.
    size_t FindSection(std::string_view section) const {
        for (size_t i = 0; i < lines_.size(); ++i)
            if (lines_[i].Kind == TLineKind::lkSection && SameText(lines_[i].Name, section))
                return i;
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
            if (lines_[i].Kind == TLineKind::lkKey && SameText(lines_[i].Name, key)) return i;
        return npos;
    }

    static constexpr size_t npos = static_cast<size_t>(-1);

private:
    void Classify(TLine& line) const {
        std::string_view text(text_.data() + line.Begin, line.End - line.Begin);
        if (line.Begin == 0 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        const std::string_view t = Trim(text);
        if (t.starts_with('[')) {
            const size_t close = t.find(']');
            if (close != std::string_view::npos) {
                line.Kind = TLineKind::lkSection;
                line.Name = Trim(t.substr(1, close - 1));
            }
            return;
        }
        if (t.starts_with(';')) return;
        const size_t eq = t.find('=');
        if (eq == std::string_view::npos || eq == 0) return;
        line.Kind = TLineKind::lkKey;
        line.Name = Trim(t.substr(0, eq));
        line.Value = Trim(t.substr(eq + 1));
    }

    std::string text_;
    std::vector<TLine> lines_;
    bool crlf_ = false;
};

bool FitsOnOneLine(std::string_view s) {
    return s.find_first_of("\r\n") == std::string_view::npos;
}

} // namespace

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
    bool missing;
    std::optional<std::string> bytes = ReadWholeFile(fileName_, missing);
    if (!bytes) return defaultValue;
    const TIniText ini(std::move(*bytes));
    const size_t h = ini.FindSection(section);
    if (h == TIniText::npos) return defaultValue;
    const size_t k = ini.FindKey(h, key);
    if (k == TIniText::npos) return defaultValue;
    std::string_view value = ini.Lines()[k].Value;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return Utf8LeftBytes(value, MaxValueLength);
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& rawValue) {
    // A line break in a name or value would add lines the caller never wrote.
    if (!FitsOnOneLine(section) || !FitsOnOneLine(key) || !FitsOnOneLine(rawValue) ||
        section.find(']') != std::string::npos || key.find('=') != std::string::npos ||
        Trim(key).empty())
        ThrowWriteError(fileName_);
    const std::string value = StoredValue(rawValue);
    bool missing;
    std::optional<std::string> bytes = ReadWholeFile(fileName_, missing);
    // Never replace a file whose content could not be read.
    if (!bytes && !missing) ThrowWriteError(fileName_);
    const TIniText ini(bytes ? std::move(*bytes) : std::string());
    const std::string& text = ini.Text();
    const auto& lines = ini.Lines();
    const std::string eol = ini.LineBreak();
    std::string out;

    const size_t h = ini.FindSection(section);
    if (h == TIniText::npos) {
        out = text;
        if (!out.empty() && out.back() != '\n') out += eol;
        if (!lines.empty() && !Trim(std::string_view(text).substr(
                                        lines.back().Begin, lines.back().End - lines.back().Begin))
                                   .empty())
            out += eol;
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
    bool missing;
    std::optional<std::string> bytes = ReadWholeFile(fileName_, missing);
    std::vector<std::string> names;
    if (!bytes) return names;
    const TIniText ini(std::move(*bytes));
    for (const TLine& line : ini.Lines())
        if (line.Kind == TLineKind::lkSection) names.emplace_back(line.Name);
    return names;
}

void TIniFile::EraseSection(const std::string& section) {
    bool missing;
    std::optional<std::string> bytes = ReadWholeFile(fileName_, missing);
    if (!bytes) {
        if (missing) return;
        ThrowWriteError(fileName_);
    }
    const TIniText ini(std::move(*bytes));
    const size_t h = ini.FindSection(section);
    if (h == TIniText::npos) return;
    const auto& lines = ini.Lines();
    const size_t end = ini.SectionEnd(h);
    const size_t from = lines[h].Begin;
    const size_t to = end < lines.size() ? lines[end].Begin : ini.Text().size();
    ReplaceFile(fileName_, ini.Text().substr(0, from) + ini.Text().substr(to));
}

} // namespace lumbrel
