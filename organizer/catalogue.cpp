#include "organizer/catalogue.h"

#include "platform/exceptions.h"

#include <array>
#include <cstddef>

namespace lumbrel {

namespace {

struct TEntry {
    std::string_view Name;
    std::string_view Spanish;
};

// The count is spelled out: deducing it folds over every entry, past what
// clang allows (256).
constexpr std::array<TEntry, static_cast<size_t>(TText::Count)> kEntries = {{
#define LUMBREL_TEXT(name, text) TEntry{#name, text},
#include "organizer/texts/all.inc"
#undef LUMBREL_TEXT
}};
// Every name has its entry: a short list would leave the last one empty.
static_assert(!kEntries.back().Name.empty());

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
    return FillPlaceholders(Text(name), std::span(args.begin(), args.size()));
}

} // namespace lumbrel
