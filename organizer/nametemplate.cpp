#include "organizer/nametemplate.h"

#include "platform/datetime.h"

#include <charconv>

namespace lumbrel {

namespace {
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool EqualAt(std::string_view s, size_t pos, std::string_view text) {
    for (size_t k = 0; k < text.size(); ++k)
        if (Lower(s[pos + k]) != Lower(text[k])) return false;
    return true;
}

// v as decimal digits, zero-padded to width (a name is built per picture,
// so no printf machinery).
std::string Digits(int v, int width) {
    char buf[24];
    const long long magnitude = v < 0 ? -static_cast<long long>(v) : v;
    const char* end = std::to_chars(buf, buf + sizeof buf, magnitude).ptr;
    std::string out(v < 0 ? "-" : "");
    // As printf's "%0*d": the sign counts in the width.
    const auto n = static_cast<int>(end - buf) + (v < 0 ? 1 : 0);
    if (n < width) out.append(static_cast<size_t>(width - n), '0');
    out.append(buf, static_cast<size_t>(end - buf));
    return out;
}

std::string ValueOf(TPlaceholder p, const TNameValues& v) {
    switch (p) {
    case TPlaceholder::Year:
        return Digits(DecodeDate(v.capture).year, 4);
    case TPlaceholder::Month:
        return Digits(DecodeDate(v.capture).month, 2);
    case TPlaceholder::Day:
        return Digits(DecodeDate(v.capture).day, 2);
    case TPlaceholder::Hour:
        return Digits(DecodeTime(v.capture).hour, 2);
    case TPlaceholder::Minute:
        return Digits(DecodeTime(v.capture).minute, 2);
    case TPlaceholder::Second:
        return Digits(DecodeTime(v.capture).second, 2);
    case TPlaceholder::Millisecond:
        return Digits(DecodeTime(v.capture).msec, 3);
    case TPlaceholder::Camera:
        return SafeNameValue(v.camera);
    case TPlaceholder::Pseudonym:
        return SafeNameValue(v.pseudonym);
    case TPlaceholder::Author:
        return SafeNameValue(v.author);
    }
    return {};
}

bool ContainsNoCase(std::string_view s, std::string_view text) {
    for (size_t i = 0; i + text.size() <= s.size(); ++i)
        if (EqualAt(s, i, text)) return true;
    return false;
}
} // namespace

std::string ReplaceAllNoCase(std::string_view s, std::string_view text, std::string_view value) {
    std::string out;
    if (text.empty()) return std::string(s);
    out.reserve(s.size());
    size_t copied = 0; // s[0, copied) is in out
    for (size_t i = 0; i + text.size() <= s.size();) {
        if (EqualAt(s, i, text)) {
            out.append(s.substr(copied, i - copied)).append(value);
            i += text.size();
            copied = i;
        } else {
            ++i;
        }
    }
    out.append(s.substr(copied));
    return out;
}

std::string SafeNameValue(std::string_view value) {
    std::string out(value);
    for (char& c : out)
        if (c == '/' || c == '\0') c = '_';
    return out;
}

std::string FillPlaceholders(std::string_view tmpl, const TNameValues& values) {
    std::string out(tmpl);
    for (const TPlaceholderInfo& p : kPlaceholders) {
        if (!ContainsNoCase(out, p.text)) continue;
        out = ReplaceAllNoCase(out, p.text, ValueOf(p.kind, values));
    }
    return out;
}

std::string NamePseudonymOf(std::string_view author) {
    const size_t blank = author.find(' ');
    return std::string(blank == std::string_view::npos ? author : author.substr(0, blank));
}

} // namespace lumbrel
