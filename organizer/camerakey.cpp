// Matching a picture's camera key with the table's rows.
#include "organizer/cameratable.h"
#include "platform/unicode.h"

#include <algorithm>
#include <vector>

namespace lumbrel {

namespace {
std::string_view UpToNul(std::string_view text) {
    return text.substr(0, text.find('\0'));
}
} // namespace

std::string CameraKey(std::string_view make, std::string_view model) {
    std::string key(UpToNul(make));
    key += UpToNul(model);
    return key;
}

namespace {
// A key as users type it: case folded, blanks dropped.
std::u16string LooseKey(const std::string& key) {
    std::u16string loose;
    for (char16_t c : Utf8ToUtf16(key))
        if (c != u' ' && c != u'\t' && c != u'\u00A0')
            loose.push_back(static_cast<char16_t>(FoldCase(c)));
    return loose;
}

// The forms of a looked-up key (make and model joined) a typed row may
// have: the key, and the key without the make's repetition
// ("CanonCanon EOS 40D" -> "Canon EOS 40D"), each whole and cut to the field.
// Only forms no longer than longest (the longest row's loose key) can match:
// a picture's make of 60 KB must not make thousands of long copies.
std::vector<std::u16string> LooseForms(const std::string& key, size_t longest) {
    std::vector<std::u16string> forms;
    for (const std::string& k : {key, FitField(TCameraField::cfCamara, key)}) {
        const std::u16string loose = LooseKey(k);
        if (loose.size() <= longest) forms.push_back(loose);
        const size_t first = loose.size() > longest ? loose.size() - longest : 1;
        for (size_t n = first; 2 * n <= loose.size(); ++n)
            if (loose.compare(0, n, loose, n, n) == 0) forms.push_back(loose.substr(n));
    }
    return forms;
}
} // namespace

int TCameraTable::IndexOf(const std::string& key) const {
    CheckActive();
    if (rows_.empty()) return -1;
    // Keys are stored cut to their field: a longer key is looked up cut too.
    const std::string stored = FitField(TCameraField::cfCamara, key);
    for (size_t i = 0; i < rows_.size(); ++i)
        if (SameText(rows_[i].Camara, stored)) return static_cast<int>(i);
    // No exact key: a row as a user typed it ("Canon EOS 40D").
    std::vector<std::u16string> rows;
    size_t longest = 0;
    for (const TCameraRow& row : rows_) {
        rows.push_back(LooseKey(row.Camara));
        longest = std::max(longest, rows.back().size());
    }
    if (longest == 0) return -1; // no row a typed key could match
    const std::vector<std::u16string> forms = LooseForms(key, longest);
    for (size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].empty() && std::find(forms.begin(), forms.end(), rows[i]) != forms.end())
            return static_cast<int>(i);
    return -1;
}

const TCameraRow* TCameraTable::Lookup(const std::string& key) const {
    const int i = IndexOf(key);
    return i < 0 ? nullptr : &rows_[static_cast<size_t>(i)];
}

} // namespace lumbrel
