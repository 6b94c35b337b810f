// Every Spanish text a user reads, for both windows and the CLI, by name.
// The names and the texts come from the same lists (texts/*.inc), so a name
// cannot lack its text; the lists are grouped by the part of the program
// that shows them, one file each so they can grow apart.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace lumbrel {

enum class TText : uint16_t {
// moc cannot follow the lists' nested includes here, and needs no name.
#ifndef Q_MOC_RUN
#define LUMBREL_TEXT(name, text) name,
#include "organizer/texts/all.inc"
#undef LUMBREL_TEXT
#endif
    Count
};

// The text as it is, placeholders included.
std::string_view Text(TText name);

// The text with %1..%9 replaced by args in order; "%%" is a percent sign. A
// placeholder with no argument stays as written, so a missing one shows.
std::string Text(TText name, std::initializer_list<std::string_view> args);

// The name of a text in the lists ("BatchFinished"), for tests and logs.
std::string_view TextName(TText name);

} // namespace lumbrel
