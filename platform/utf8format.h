// printf with positional arguments over UTF-16 text, written to a stream as
// UTF-8.
#pragma once

#include "platform/streams.h"

#include <initializer_list>
#include <string_view>

namespace lumbrel {

// One argument of WriteUTF8Fmt: text for %s, a number for %d.
struct TFormatArg {
    TFormatArg(std::u16string_view s) : text(s), isText(true) {}
    TFormatArg(const char16_t* s) : text(s), isText(true) {}
    TFormatArg(long long n) : number(n) {}
    TFormatArg(int n) : number(n) {}
    std::u16string_view text;
    long long number = 0;
    bool isText = false;
};
// Formats a UTF-16 text, then writes it as UTF-8. Placeholders are
// %[index:][-][width][.precision]s or d and %%; they take the arguments in
// order, an index (from 0) picks one and later placeholders continue after it;
// a missing argument formats as nothing.
void WriteUTF8Fmt(TStream& stream, std::u16string_view fmt, std::initializer_list<TFormatArg> args);

} // namespace lumbrel
