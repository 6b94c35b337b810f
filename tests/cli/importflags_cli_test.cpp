// Every row of the import options' table is a flag of lumbrel-cli: it and
// its --no- form replace the row's key for the run, the usage lists it with
// its key, and show refuses it.
#include "cli/options.h"
#include "organizer/importoptions.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lumbrel;
using namespace lumbrel::cli;
using ::testing::HasSubstr;

namespace {

// ParseArguments over "lumbrel-cli" followed by args.
TOptions Parse(const std::vector<std::string>& args) {
    std::vector<std::string> words{"lumbrel-cli"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(words.size());
    for (std::string& w : words)
        argv.push_back(w.data());
    return ParseArguments(static_cast<int>(argv.size()), argv.data());
}

// A settings file with every import key set to value.
std::string EveryKey(const test::TempDir& dir, const char* value) {
    std::string ini = dir / "Lumbrel.ini";
    std::string text = "[opcions]\n";
    for (const TImportOption& row : kImportOptions)
        text += std::string(row.Key) + "=" + value + "\n";
    test::WriteFileBytes(ini, text);
    return ini;
}

TEST(ImportFlags, EachRowsFlagTurnsOnlyItsOptionOnAndItsNoFormOff) {
    const test::TempDir dir;
    const std::string allOff = EveryKey(dir, "0");
    const test::TempDir dir2;
    const std::string allOn = EveryKey(dir2, "1");
    for (const TImportOption& row : kImportOptions) {
        SCOPED_TRACE(row.Flag);
        TImportOptions expected;
        expected.*row.Field = true;
        EXPECT_EQ(ImportOptionsOf(Parse({"process", std::string("--") + row.Flag}), allOff),
                  expected);
        expected = {true, true, true, true, true, true, true};
        expected.*row.Field = false;
        EXPECT_EQ(ImportOptionsOf(Parse({std::string("--no-") + row.Flag, "process"}), allOn),
                  expected);
        // The last of a repeated flag counts.
        const TOptions both =
            Parse({"process", std::string("--no-") + row.Flag, std::string("--") + row.Flag});
        EXPECT_TRUE(ImportOptionsOf(both, allOff).*row.Field);
    }
    // Without flags the keys hold.
    EXPECT_EQ(ImportOptionsOf(Parse({"process"}), allOn),
              (TImportOptions{true, true, true, true, true, true, true}));
    EXPECT_EQ(ImportOptionsOf(Parse({"process"}), allOff), TImportOptions{});
}

TEST(ImportFlags, UsageListsEveryRowWithItsKey) {
    const std::string usage = UsageText();
    for (const TImportOption& row : kImportOptions) {
        SCOPED_TRACE(row.Flag);
        EXPECT_THAT(usage, HasSubstr(std::string("[--[no-]") + row.Flag + "]"));
        EXPECT_THAT(usage, HasSubstr(std::string("\n  --") + row.Flag + " "));
        EXPECT_THAT(usage, HasSubstr(std::string("[") + row.Key + "]"));
    }
    // The synopsis keeps them two a line, under the other options of process.
    EXPECT_THAT(usage, HasSubstr("[--time-shift DURACIÓN]\n"
                                 "                                           "
                                 "[--[no-]recursive] [--[no-]companions]\n"));
    EXPECT_THAT(usage, HasSubstr("  --recursive      también las carpetas de debajo del origen "
                                 "(salvo las\n                   ocultas) [Subcarpetes]\n"));
}

TEST(ImportFlags, ShowAndSettingsPathRefuseEveryImportFlag) {
    for (const TImportOption& row : kImportOptions) {
        SCOPED_TRACE(row.Flag);
        for (const std::string& flag :
             {std::string("--") + row.Flag, std::string("--no-") + row.Flag}) {
            try {
                Parse({"show", flag, "a.jpg"});
                ADD_FAILURE() << "accepted";
            } catch (const EUsageError& e) {
                EXPECT_STREQ(e.what(), "las opciones de importar una tarjeta van con process");
            }
            EXPECT_THROW(Parse({"settings-path", flag}), EUsageError);
        }
    }
}

} // namespace
