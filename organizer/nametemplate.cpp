#include "organizer/nametemplate.h"

#include "platform/datetime.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

namespace lumbrel {

namespace {
constexpr char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool EqualAt(std::string_view s, size_t pos, std::string_view text) {
    for (size_t k = 0; k < text.size(); ++k)
        if (Lower(s[pos + k]) != Lower(text[k])) return false;
    return true;
}

// v as decimal digits, zero-padded to width, appended to out (a name is
// built per picture, so no printf machinery).
void AppendDigits(std::string& out, int v, int width) {
    char buf[24];
    const long long magnitude = v < 0 ? -static_cast<long long>(v) : v;
    const char* end = std::to_chars(buf, buf + sizeof buf, magnitude).ptr;
    if (v < 0) out += '-';
    // As printf's "%0*d": the sign counts in the width.
    const auto n = static_cast<int>(end - buf) + (v < 0 ? 1 : 0);
    if (n < width) out.append(static_cast<size_t>(width - n), '0');
    out.append(buf, static_cast<size_t>(end - buf));
}

void AppendSafeNameValue(std::string& out, std::string_view value);

// The values of one name; the capture time is split into its parts once.
class TValues {
public:
    explicit TValues(const TNameValues& v) : v_(v) {}
    std::string Of(TPlaceholder p) {
        std::string value;
        AppendTo(value, p);
        return value;
    }
    void AppendTo(std::string& out, TPlaceholder p) {
        switch (p) {
        case TPlaceholder::Year:
            return AppendDigits(out, Date().year, 4);
        case TPlaceholder::Month:
            return AppendDigits(out, Date().month, 2);
        case TPlaceholder::Day:
            return AppendDigits(out, Date().day, 2);
        case TPlaceholder::Hour:
            return AppendDigits(out, Time().hour, 2);
        case TPlaceholder::Minute:
            return AppendDigits(out, Time().minute, 2);
        case TPlaceholder::Second:
            return AppendDigits(out, Time().second, 2);
        case TPlaceholder::Millisecond:
            return AppendDigits(out, Time().msec, 3);
        case TPlaceholder::Camera:
            return AppendSafeNameValue(out, v_.camera);
        case TPlaceholder::Pseudonym:
            return AppendSafeNameValue(out, v_.pseudonym);
        case TPlaceholder::Author:
            return AppendSafeNameValue(out, v_.author);
        case TPlaceholder::JobCode:
            return AppendSafeNameValue(out, v_.job);
        }
    }

private:
    const TDateParts& Date() {
        if (!hasDate_) date_ = DecodeDate(v_.capture);
        hasDate_ = true;
        return date_;
    }
    const TTimeParts& Time() {
        if (!hasTime_) time_ = DecodeTime(v_.capture);
        hasTime_ = true;
        return time_;
    }
    const TNameValues& v_;
    TDateParts date_{};
    TTimeParts time_{};
    bool hasDate_ = false;
    bool hasTime_ = false;
};

// A placeholder is a brace, a word and a brace: the one-pass fill and the
// look for placeholders rely on it.
static_assert(std::all_of(std::begin(kPlaceholders), std::end(kPlaceholders),
                          [](const TPlaceholderInfo& p) {
                              return p.text.size() > 2 && p.text.front() == '{' &&
                                     p.text.find_first_of("{}", 1) == p.text.size() - 1;
                          }));

// A text of up to 8 bytes, lower-cased, as one number: a piece of a template
// is told from every placeholder by a compare each.
constexpr uint64_t Packed(std::string_view s) {
    uint64_t packed = 0;
    for (size_t i = 0; i < s.size() && i < 8; ++i)
        packed |= uint64_t{static_cast<uint8_t>(Lower(s[i]))} << (8 * i);
    return packed;
}
constexpr size_t kPlaceholderCount = std::size(kPlaceholders);
constexpr std::array<uint64_t, kPlaceholderCount> kPackedPlaceholders = [] {
    std::array<uint64_t, kPlaceholderCount> packed{};
    for (size_t i = 0; i < kPlaceholderCount; ++i)
        packed[i] = Packed(kPlaceholders[i].text);
    return packed;
}();
static_assert(std::all_of(std::begin(kPlaceholders), std::end(kPlaceholders),
                          [](const TPlaceholderInfo& p) { return p.text.size() <= 8; }));

// The placeholder a piece from a brace to the next closing one is, if any.
const TPlaceholderInfo* PlaceholderOf(std::string_view cell) {
    if (cell.size() > 8) return nullptr;
    const uint64_t packed = Packed(cell);
    for (size_t i = 0; i < kPlaceholderCount; ++i)
        if (kPackedPlaceholders[i] == packed && kPlaceholders[i].text.size() == cell.size())
            return &kPlaceholders[i];
    return nullptr;
}

// Characters FAT, exFAT and NTFS refuse in names: a library made on any
// file system can move to any other.
constexpr std::string_view kRefusedInNames = "<>:\"\\|?*";

// The first place at or after from where text may start: every placeholder
// starts with a brace, which find skips to far faster than a compare at each
// place.
size_t NextCandidate(std::string_view s, size_t from, std::string_view text) {
    const char first = text[0];
    if (Lower(first) != first || (first >= 'a' && first <= 'z')) return from;
    return s.find(first, from);
}

// Where text first occurs in s at or after from, or npos. A placeholder's
// first character is a brace, which no case changes: find skips to it.
size_t FindNoCase(std::string_view s, std::string_view text, size_t from = 0) {
    if (text.empty()) return from <= s.size() ? from : std::string_view::npos;
    if (text.size() > s.size()) return std::string_view::npos;
    const char first = text[0];
    const bool plainFirst = !(first >= 'A' && first <= 'Z') && !(first >= 'a' && first <= 'z');
    const size_t last = s.size() - text.size();
    for (size_t i = from; i <= last; ++i) {
        if (plainFirst) {
            i = s.find(first, i);
            if (i > last) break;
        }
        if (EqualAt(s, i, text)) return i;
    }
    return std::string_view::npos;
}

// ReplaceAllNoCase into out, from the first occurrence, already found at
// first.
void ReplaceAllNoCaseFrom(std::string& out, std::string_view s, std::string_view text,
                          std::string_view value, size_t first) {
    out.clear();
    size_t copied = 0; // s[0, copied) is in out
    for (size_t i = first; i != std::string_view::npos; i = FindNoCase(s, text, i)) {
        out.append(s.substr(copied, i - copied)).append(value);
        i += text.size();
        copied = i;
    }
    out.append(s.substr(copied));
}
} // namespace

std::string ReplaceAllNoCase(std::string_view s, std::string_view text, std::string_view value) {
    std::string out;
    if (text.empty()) return std::string(s);
    out.reserve(s.size());
    size_t copied = 0; // s[0, copied) is in out
    for (size_t i = NextCandidate(s, 0, text);
         i != std::string_view::npos && i + text.size() <= s.size();) {
        if (EqualAt(s, i, text)) {
            out.append(s.substr(copied, i - copied)).append(value);
            i += text.size();
            copied = i;
        } else {
            ++i;
        }
        i = NextCandidate(s, i, text);
    }
    out.append(s.substr(copied));
    return out;
}

namespace {
void AppendSafeNameValue(std::string& out, std::string_view value) {
    out.reserve(out.size() + value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        // C1 controls as UTF-8 (U+0080 to U+009F) go as one character.
        const bool c1 = c == 0xC2 && i + 1 < value.size() &&
                        static_cast<unsigned char>(value[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(value[i + 1]) <= 0x9F;
        if (c1) ++i;
        const bool refused = c == '/' || c < 0x20 || c == 0x7F || c1 ||
                             kRefusedInNames.find(static_cast<char>(c)) != std::string_view::npos;
        out += refused ? '_' : static_cast<char>(c);
    }
}
} // namespace

std::string SafeNameValue(std::string_view value) {
    std::string out;
    AppendSafeNameValue(out, value);
    return out;
}

TPlaceholderSet PlaceholdersIn(std::string_view tmpl) {
    TPlaceholderSet found;
    // A placeholder that starts at a brace ends at the next closing one.
    for (size_t at = tmpl.find('{'); at != std::string_view::npos; at = tmpl.find('{', at + 1)) {
        const size_t close = tmpl.find('}', at + 1);
        if (close == std::string_view::npos) break;
        if (const TPlaceholderInfo* p = PlaceholderOf(tmpl.substr(at, close - at + 1)))
            found.Add(p->kind);
    }
    return found;
}

namespace {
// The value a placeholder stands for in a name. One that would begin a part
// of the path with '.' (".", "..", a hidden name) or '-' (read as an option
// by commands run over the folder) gets prefix in front.
std::string PlacedValue(TValues& named, TPlaceholder kind, char prefix) {
    std::string value = named.Of(kind);
    if (!value.empty() && (value[0] == '.' || value[0] == '-')) value.insert(value.begin(), prefix);
    return value;
}

// True when filling the template one placeholder after another, in the
// table's order, gives what filling each "{...}" of it where it stands
// does: no '{' opens before the last one closed, the template holds no
// control byte, and no value holds a brace. A value then never completes
// or holds another placeholder, and what stands before a value is final
// when it is placed.
bool FillsInOnePass(std::string_view tmpl, const TNameValues& values) {
    bool open = false;
    for (const char c : tmpl) {
        if (static_cast<unsigned char>(c) < 0x20) return false;
        if (c == '{') {
            if (open) return false;
            open = true;
        } else if (c == '}') {
            open = false;
        }
    }
    for (const std::string* value :
         {&values.camera, &values.pseudonym, &values.author, &values.job})
        if (value->find_first_of("{}") != std::string::npos) return false;
    return true;
}

std::string FillOnePass(std::string_view tmpl, const TNameValues& values) {
    std::string out;
    out.reserve(tmpl.size() + 32);
    TValues named(values);
    size_t copied = 0; // tmpl[0, copied) is in out
    for (size_t open = tmpl.find('{'); open != std::string_view::npos;) {
        const size_t close = tmpl.find('}', open + 1);
        if (close == std::string_view::npos) break;
        if (const TPlaceholderInfo* p = PlaceholderOf(tmpl.substr(open, close - open + 1))) {
            out.append(tmpl.substr(copied, open - copied));
            const size_t at = out.size();
            named.AppendTo(out, p->kind);
            // What stands before the value is final: '_' goes in front of
            // a value that begins a part of the path with '.' or '-'.
            if (out.size() > at && (out[at] == '.' || out[at] == '-') &&
                (at == 0 || out[at - 1] == '/'))
                out.insert(at, 1, '_');
            copied = close + 1;
        }
        open = tmpl.find('{', close + 1);
    }
    out.append(tmpl.substr(copied));
    return out;
}
} // namespace

std::string FillPlaceholders(std::string_view tmpl, const TNameValues& values) {
    if (FillsInOnePass(tmpl, values)) return FillOnePass(tmpl, values);
    // Where a value ends up is known only when all are filled (an empty one
    // filled later may stand before it), so a value that needs a '_' in
    // front is marked with a control byte the template does not hold (values
    // hold none) and the marks are settled at the end.
    char mark = 0;
    for (char c = 1; c < 0x20 && mark == 0; ++c)
        if (tmpl.find(c) == std::string_view::npos) mark = c;
    std::string out(tmpl);
    // Two buffers taking turns: after the first replacements neither grows.
    std::string next;
    TValues named(values);
    for (const TPlaceholderInfo& p : kPlaceholders) {
        const size_t first = FindNoCase(out, p.text);
        if (first == std::string::npos) continue;
        const std::string value = PlacedValue(named, p.kind, mark != 0 ? mark : '_');
        ReplaceAllNoCaseFrom(next, out, p.text, value, first);
        out.swap(next);
    }
    if (mark == 0 || out.find(mark) == std::string::npos) return out;
    std::string settled;
    settled.reserve(out.size() + 2);
    for (const char c : out) {
        if (c != mark)
            settled += c;
        else if (settled.empty() || settled.back() == '/')
            settled += '_';
    }
    return settled;
}

std::string PseudonymOf(std::string_view author, TTextWithoutBlank withoutBlank) {
    const size_t blank = author.find(' ');
    if (blank != std::string_view::npos) return std::string(author.substr(0, blank));
    return withoutBlank == TTextWithoutBlank::WholeText ? std::string(author) : std::string();
}

} // namespace lumbrel
