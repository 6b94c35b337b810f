/*
 * Checks the conversions between text and values, and the making of text fit to show. Number
 * parsing reports bad input in two ways: the Try functions return false, while StrToInt and
 * StrToFloat throw EConvertError. Comma text is checked in both directions, so that a joined list
 * splits into the same items. The printable forms are compared byte by byte, with control
 * characters and stray bytes turned into visible hex.
 */
#include "platform/exceptions.h"
#include "platform/format.h"

#include <gtest/gtest.h>

using namespace lumbrel;

TEST(Format, IntegerText) {
    int64_t v = 0;
    EXPECT_TRUE(TryStrToInt64(" -42", v));
    EXPECT_EQ(v, -42);
    EXPECT_TRUE(TryStrToInt64("-9223372036854775808", v));
    EXPECT_EQ(v, INT64_MIN);
    // A leading blank is accepted above, but a trailing one is not. The last entry is one more
    // than INT64_MAX.
    for (const char* bad : {"", "-", "12 ", "1.0", "0x10", "9223372036854775808"})
        EXPECT_FALSE(TryStrToInt64(bad, v)) << bad;
    int32_t i = 0;
    // One more than INT32_MAX: it would fit in 64 bits, so the narrower range needs its own check.
    EXPECT_FALSE(TryStrToInt("2147483648", i));
    EXPECT_EQ(StrToInt("+17"), 17);
    try {
        StrToInt("abc");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
    }
}

TEST(Format, FloatText) {
    // Blanks are allowed on both sides here, unlike for integers.
    EXPECT_DOUBLE_EQ(StrToFloat(" 2.5e3 "), 2500.0);
    EXPECT_DOUBLE_EQ(StrToFloat("+0.125"), 0.125);
    EXPECT_THROW(StrToFloat("1,5"), EConvertError);
    EXPECT_THROW(StrToFloat(""), EConvertError);
    EXPECT_EQ(FloatToStr(0.1), "0.1");
}

TEST(Format, CommaTextRoundTrip) {
    const std::vector<std::string> items = {"1", "a b", "x,y", "say \"hi\"", ""};
    const std::string text = JoinCommaText(items);
    // The empty last item leaves just the final comma, and a quote inside an item is doubled.
    EXPECT_EQ(text, "1,\"a b\",\"x,y\",\"say \"\"hi\"\"\",");
    EXPECT_EQ(SplitCommaText(text), items);
    EXPECT_EQ(SplitCommaText(" 4, 5 6"), (std::vector<std::string>{"4", "5", "6"}));
    EXPECT_EQ(SplitCommaText(""), std::vector<std::string>{});
    // A lone empty item has to be quoted, because empty text splits into no items at all.
    EXPECT_EQ(JoinCommaText({""}), "\"\"");
    EXPECT_EQ(SplitCommaText(",2"), (std::vector<std::string>{"", "2"}));
}

TEST(Format, PrintableTextShowsControlCharactersAsHex) {
    EXPECT_EQ(PrintableText("x\x1b[2J\x1b]0;PWNED\a.jpg"), "x\\x1B[2J\\x1B]0;PWNED\\x07.jpg");
    // The bytes C2 9B encode the control character U+009B, shown as one code and not as two bytes;
    // C3 A0 is a letter and stays.
    EXPECT_EQ(PrintableText("a\nb\x7f\xC2\x9B\xC3\xA0"), "a\\x0Ab\\x7F\\x9B\xC3\xA0");
    EXPECT_EQ(PrintableText("plain"), "plain");
}

// A name that is not UTF-8 shows its stray bytes; whole characters stay.
TEST(Format, PrintableNameShowsBytesThatAreNotUtf8) {
    const std::pair<std::string_view, const char*> cases[] = {
        {"IMG_\xE9.jpg", "IMG_\\xE9.jpg"},        // Latin-1
        {"IMG_\xC3\xA9.jpg", "IMG_\xC3\xA9.jpg"}, // UTF-8
        {"a\xC3", "a\\xC3"},                      // cut short
        {"\xC0\xAF", "\\xC0\\xAF"},               // overlong
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},      // a surrogate
        {"\xF0\x9F\x93\xB7", "\xF0\x9F\x93\xB7"}, // beyond the BMP
        {"\x85\n", "\\x85\\x0A"},                 // and control characters
    };
    for (const auto& [name, shown] : cases)
        EXPECT_EQ(PrintableName(name), shown) << name;
}

// Wherever it stands in a long text, a control is shown and nothing else is.
TEST(Format, PrintableTextFindsAControlAtAnyPlace) {
    // Rows on both sides of each limit: U+0080 is shown as hex while U+00A0 stays, and blank and
    // "~" are the first and last printable ASCII characters.
    const std::pair<const char*, const char*> cases[] = {
        {"\x01", "\\x01"},
        {"\x1F", "\\x1F"},
        {"\x7F", "\\x7F"},
        {"\xC2\x9B", "\\x9B"},
        {"\xC2\x80", "\\x80"},
        {"\xC2\xA0", "\xC2\xA0"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xE2\x80\x94", "\xE2\x80\x94"},
        {" ~", " ~"},
    };
    // Shifting the sample through 26 offsets also puts two-byte characters across 8 and 16 byte
    // boundaries: at offset 7, C2 9B occupies bytes 7 and 8.
    for (const auto& [raw, shown] : cases)
        for (size_t at = 0; at < 26; ++at) {
            const std::string before(at, 'a'), after(11, 'b');
            std::string text = before, expected = before;
            text.append(raw).append(after);
            expected.append(shown).append(after);
            EXPECT_EQ(PrintableText(text), expected) << shown << " at " << at;
        }
}
