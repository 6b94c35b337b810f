// Every row of the import options' table is read and written through its
// own key of the settings file, and nothing else is.
#include "organizer/importoptions.h"
#include "organizer/settings.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace lumbrel;

namespace {

// Only the option of row on.
TImportOptions OnlyRow(const TImportOption& row) {
    TImportOptions o;
    o.*row.Field = true;
    return o;
}

TEST(ImportOptionTable, RowsAreDistinctAndHoldEveryOption) {
    std::set<std::string> keys, flags, names;
    std::set<TText> texts;
    TImportOptions all;
    for (const TImportOption& row : kImportOptions) {
        SCOPED_TRACE(row.Key);
        EXPECT_TRUE(keys.insert(row.Key).second);
        EXPECT_TRUE(flags.insert(row.Flag).second);
        EXPECT_TRUE(names.insert(row.Name).second);
        for (const TText text : {row.Caption, row.Hint, row.Usage})
            EXPECT_TRUE(texts.insert(text).second) << TextName(text);
        EXPECT_FALSE(all.*row.Field) << "two rows hold the same option";
        all.*row.Field = true;
    }
    // An option of TImportOptions without its row would stay off here.
    static_assert(sizeof(TImportOptions) == kImportOptionCount * sizeof(bool));
    EXPECT_EQ(all, (TImportOptions{true, true, true, true, true, true, true}));
}

TEST(ImportOptionTable, EveryRowIsReadAndWrittenThroughItsOwnKey) {
    for (const TImportOption& row : kImportOptions) {
        SCOPED_TRACE(row.Key);
        const test::TempDir dir;
        const std::string ini = dir / "Lumbrel.ini";
        test::WriteFileBytes(ini, std::string("[opcions]\n") + row.Key + "=Sí\n");
        EXPECT_EQ(ReadImportOptions(ini), OnlyRow(row));
        // Cleared, the key says off; the others are not written.
        WriteImportOptions(ini, {});
        EXPECT_EQ(test::ReadFileBytes(ini), std::string("[opcions]\n") + row.Key + "=0\n");
        EXPECT_EQ(ReadImportOptions(ini), TImportOptions{});
        // Ticked in a new file, only its key is written.
        const std::string fresh = dir / "fresh.ini";
        WriteImportOptions(fresh, OnlyRow(row));
        EXPECT_EQ(test::ReadFileBytes(fresh), std::string("[opcions]\n") + row.Key + "=1\n");
        EXPECT_EQ(ReadImportOptions(fresh), OnlyRow(row));
    }
}

TEST(ImportOptionTable, AValueOfNoRowsVocabularyIsSaidAndReadAsOff) {
    const test::TempDir dir;
    const std::string ini = dir / "Lumbrel.ini";
    std::string text = "[opcions]\n";
    for (const TImportOption& row : kImportOptions)
        text += std::string(row.Key) + "=quizá\n";
    test::WriteFileBytes(ini, text);
    EXPECT_EQ(ReadImportOptions(ini), TImportOptions{});
    const std::vector<std::string> said = UnknownOnOffValues(ini);
    ASSERT_EQ(said.size(), kImportOptionCount);
    for (size_t i = 0; i < kImportOptionCount; ++i)
        EXPECT_EQ(said[i], std::string("El valor \"quizá\" de ") + kImportOptions[i].Key +
                               " en \"" + ini + "\" no es sí ni no: se toma como no.");
}

} // namespace
