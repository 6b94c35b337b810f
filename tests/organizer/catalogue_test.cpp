/*
 * Checks each text below TText::Count for a unique non-empty name, valid UTF-8 and numbered
 * placeholders without gaps, then checks what filling those placeholders gives. The first test
 * hands each raw text to PlaceholdersInOrder, which reads the %N marks itself. The second works
 * through Text with arguments and covers too few, too many and a value no text has.
 */
#include "organizer/catalogue.h"

#include "platform/unicode.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace lumbrel {
namespace {

// The highest %N a text uses, and whether every %1..%N below it is used too.
bool PlaceholdersInOrder(std::string_view text, int& highest) {
    std::set<int> used;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (text[i + 1] == '%') {
            // Steps over both signs, so that "%%1" is not taken for the placeholder %1.
            ++i;
            continue;
        }
        if (text[i + 1] >= '1' && text[i + 1] <= '9') used.insert(text[i + 1] - '0');
    }
    highest = used.empty() ? 0 : *used.rbegin();
    // The set holds distinct digits from 1 up, so its size equals the highest only without gaps:
    // {1, 3} has size 2 and fails.
    return static_cast<int>(used.size()) == highest;
}

TEST(Catalogue, EveryTextHasAUniqueNameValidUtf8AndPlaceholdersWithoutGaps) {
    std::set<std::string_view> names;
    for (uint16_t i = 0; i < static_cast<uint16_t>(TText::Count); ++i) {
        const auto name = static_cast<TText>(i);
        SCOPED_TRACE(std::string(TextName(name)));
        EXPECT_FALSE(TextName(name).empty());
        EXPECT_TRUE(names.insert(TextName(name)).second) << "name twice";
        const std::string_view text = Text(name);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(EscapeInvalidUtf8(text), text) << "not UTF-8";
        int highest = 0;
        EXPECT_TRUE(PlaceholdersInOrder(text, highest));
    }
}

TEST(Catalogue, FillsPlaceholdersInOrderAndLeavesMissingOnesVisible) {
    EXPECT_EQ(Text(TText::SystemErrorNumber, {"28"}), "error del sistema 28");
    EXPECT_EQ(Text(TText::SystemErrorNumber, {}), "error del sistema %1");
    EXPECT_EQ(Text(TText::OutOfMemory, {"sobra"}), "No queda memoria libre");
    EXPECT_EQ(Text(static_cast<TText>(60000)), "");
}

} // namespace
} // namespace lumbrel
