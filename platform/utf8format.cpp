/*
 * Expands a printf-like UTF-16 format into one string, then converts the whole to UTF-8 and gives
 * it to the stream in a single write. One pass copies plain characters and, at each placeholder,
 * reads index, alignment, width and precision before it builds and pads the argument's text. A
 * running argument position links the placeholders: an index moves it, and formatting a
 * placeholder advances it by one.
 */
#include "platform/utf8format.h"

#include "platform/unicode.h"

#include <string>

namespace lumbrel {

void WriteUTF8Fmt(TStream& stream, std::u16string_view fmt,
                  std::initializer_list<TFormatArg> args) {
    // Placeholders: %[index:][-][width][.precision]type with type s or d. An
    // index picks the argument (from 0); later plain ones continue after it.
    std::u16string out;
    const TFormatArg* const first = args.begin();
    const size_t argCount = args.size();
    size_t next = 0;
    // Stops once n reaches 100000, so a result is at most 999999 and padding stays bounded.
    // Without digits it answers 0 and leaves i in place.
    const auto readNumber = [&](size_t& i) {
        size_t n = 0;
        while (i < fmt.size() && fmt[i] >= u'0' && fmt[i] <= u'9' && n < 100000)
            n = n * 10 + (fmt[i++] - u'0');
        return n;
    };
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != u'%' || i + 1 == fmt.size()) {
            out.push_back(fmt[i]);
            continue;
        }
        ++i;
        if (fmt[i] == u'%') {
            out.push_back(u'%');
            continue;
        }
        const size_t start = i;
        size_t n = readNumber(i);
        // Digits are an index if a colon follows; otherwise i goes back and they are read again as
        // the width: "%1:5d" picks argument 1 at width 5, "%5d" has width 5 alone.
        if (i < fmt.size() && fmt[i] == u':' && i > start) {
            next = n;
            ++i;
        } else {
            i = start;
        }
        const bool left = i < fmt.size() && fmt[i] == u'-';
        if (left) ++i;
        const size_t width = readNumber(i);
        bool hasPrecision = false;
        size_t precision = 0;
        if (i < fmt.size() && fmt[i] == u'.') {
            ++i;
            hasPrecision = true;
            precision = readNumber(i);
        }
        if (i >= fmt.size()) break;
        const char16_t type = fmt[i];
        std::u16string piece;
        if (next < argCount) {
            const TFormatArg& a = first[next];
            if (a.isText) {
                piece = a.text;
                if (type == u's' && hasPrecision && piece.size() > precision)
                    piece.resize(precision);
            } else {
                const long long v = a.number;
                // Negating the smallest long long would overflow, so v + 1 is negated and the 1 is
                // added back unsigned: -5 gives 4, then 5.
                std::string digits =
                    std::to_string(v < 0 ? static_cast<unsigned long long>(-(v + 1)) + 1ULL
                                         : static_cast<unsigned long long>(v));
                // Zeros go in before the sign does, so precision counts digits: -5 with %.3d
                // becomes -005.
                if (type == u'd' && hasPrecision && digits.size() < precision)
                    digits.insert(0, precision - digits.size(), '0');
                if (v < 0) digits.insert(0, 1, '-');
                piece.assign(digits.begin(), digits.end());
            }
        }
        ++next;
        if (piece.size() < width) {
            if (left)
                piece.append(width - piece.size(), u' ');
            else
                piece.insert(0, width - piece.size(), u' ');
        }
        out += piece;
    }
    const std::string bytes = Utf16ToUtf8(out);
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

} // namespace lumbrel
