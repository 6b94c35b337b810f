#include "organizer/nametemplate.h"

#include "platform/format.h"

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

std::string ValueOf(TPlaceholder p, const TNameValues& v) {
    const TDateParts d = DecodeDate(v.capture);
    const TTimeParts t = DecodeTime(v.capture);
    switch (p) {
    case TPlaceholder::Year:
        return Format("%04d", d.year);
    case TPlaceholder::Month:
        return Format("%02d", d.month);
    case TPlaceholder::Day:
        return Format("%02d", d.day);
    case TPlaceholder::Hour:
        return Format("%02d", t.hour);
    case TPlaceholder::Minute:
        return Format("%02d", t.minute);
    case TPlaceholder::Second:
        return Format("%02d", t.second);
    case TPlaceholder::Millisecond:
        return Format("%03d", t.msec);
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
    size_t i = 0;
    while (i < s.size()) {
        if (i + text.size() <= s.size() && EqualAt(s, i, text)) {
            out.append(value);
            i += text.size();
        } else {
            out.push_back(s[i++]);
        }
    }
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
