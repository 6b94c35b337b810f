#include "organizer/catalogue.h"

#include <array>
#include <cstddef>

namespace lumbrel {

namespace {

struct TEntry {
    std::string_view Name;
    std::string_view Spanish;
};

constexpr std::array kEntries = {
#define LUMBREL_TEXT(name, text) TEntry{#name, text},
#include "organizer/texts/all.inc"
#undef LUMBREL_TEXT
};
static_assert(kEntries.size() == static_cast<size_t>(TText::Count));

const TEntry& EntryOf(TText name) {
    const auto index = static_cast<size_t>(name);
    static constexpr TEntry kNone{"", ""};
    return index < kEntries.size() ? kEntries[index] : kNone;
}

} // namespace

std::string_view Text(TText name) {
    return EntryOf(name).Spanish;
}

std::string_view TextName(TText name) {
    return EntryOf(name).Name;
}

std::string Text(TText name, std::initializer_list<std::string_view> args) {
    const std::string_view text = Text(name);
    std::string result;
    result.reserve(text.size() + 32);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '%' || i + 1 == text.size()) {
            result += c;
            continue;
        }
        const char next = text[i + 1];
        if (next == '%') {
            result += '%';
            ++i;
        } else if (next >= '1' && next <= '9' && static_cast<size_t>(next - '1') < args.size()) {
            result += *(args.begin() + (next - '1'));
            ++i;
        } else {
            result += c;
        }
    }
    return result;
}

} // namespace lumbrel
