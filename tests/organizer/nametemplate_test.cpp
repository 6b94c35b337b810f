/*
 * Checks how a picture's values are put into a name template, and how values that would make
 * awkward file names are altered on the way. The filling tests set up a TNameValues, usually the
 * sample with a field or two changed, and compare the whole string from FillPlaceholders. One test
 * rebuilds that result with a plain replacement loop over kPlaceholders, so the order of that
 * table is part of what is checked. The pseudonym functions are tested apart, on author texts
 * alone, and no test here touches a file.
 */
#include "organizer/cameraauthors.h"
#include "organizer/nametemplate.h"

#include <gtest/gtest.h>

#include <random>

using namespace lumbrel;

namespace {
// Month and day are both 3 here, so only the padding test, with month 1 and day 2, tells those two
// apart.
TNameValues Picture() {
    TNameValues v;
    v.capture = EncodeDateTime(2012, 3, 3, 14, 5, 9, 123);
    v.camera = "CanonCanon EOS 40D";
    v.pseudonym = "Pere";
    v.author = "Pere Vila";
    return v;
}
} // namespace

// {mm} is the month and {nn} the minutes: 14:05:09 on 3 March gives "03" and "05". An opening
// without its closing brace stays in the name as text.
TEST(NameTemplate, FillsEachPlaceholderWithoutRegardToCase) {
    struct Case {
        const char* tmpl;
        const char* name;
    } cases[] = {
        {"{yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}.JPG", "20120303_140509_Pere.JPG"},
        {"{YYYY}-{Mm}", "2012-03"},
        {"{zzz}|{camara}|{Autor}", "123|CanonCanon EOS 40D|Pere Vila"},
        {"{yyyy}{yyyy}", "20122012"},
        {"sin marcadores", "sin marcadores"},
        {"{mot", "{mot"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FillPlaceholders(c.tmpl, Picture()), c.name) << c.tmpl;
}

TEST(NameTemplate, PlaceholdersInATemplateAreFoundWithoutRegardToCase) {
    // {autor and {camara lack their closing brace, so only the year and the pseudonym count as
    // held.
    const TPlaceholderSet held = PlaceholdersIn("{YYYY}_{Mot}{autor-{camara");
    for (const TPlaceholderInfo& p : kPlaceholders)
        EXPECT_EQ(held.Has(p.kind),
                  p.kind == TPlaceholder::Year || p.kind == TPlaceholder::Pseudonym)
            << p.text;
    EXPECT_FALSE(PlaceholdersIn("").Has(TPlaceholder::Year));
    EXPECT_TRUE(PlaceholdersIn("{{mot}}").Has(TPlaceholder::Pseudonym));
}

TEST(NameTemplate, NumbersArePaddedToTheirWidth) {
    TNameValues v;
    v.capture = EncodeDateTime(987, 1, 2, 3, 4, 5, 6);
    EXPECT_EQ(FillPlaceholders("{yyyy}{mm}{dd}_{hh}{nn}{ss}.{zzz}", v), "09870102_030405.006");
}

TEST(NameTemplate, EarlierValuesAreSearchedAgainLaterOnesAreNot) {
    TNameValues v = Picture();
    // The camera goes in before {mot} is searched for, so the {mot} it brings becomes "Pere". The
    // author goes in after {yyyy} was handled, so its {yyyy} stays as text.
    v.camera = "Maker{mot}";
    v.author = "Joan {yyyy}";
    EXPECT_EQ(FillPlaceholders("{camara}_{autor}", v), "MakerPere_Joan {yyyy}");
}

// Any template, any values: the name is what replacing each placeholder in
// turn, in the table's order, gives (values that begin a part with '.' or
// '-' aside), however the braces nest.
TEST(NameTemplate, NamesAreThoseOfReplacingEachPlaceholderInTurn) {
    // Broken pieces can join into a placeholder, as "{m" and "ot}" do.
    const char* pieces[] = {"{",  "}",  "{mot}", "{MM}", "{camara}", "{autor}", "{yyyy}",
                            "t}", "mo", "/",     "x",    "{m",       "ot}",     "\x01"};
    // No text here holds a character that filling would alter or begins with '.' or '-', because
    // the loop below does not imitate those changes.
    const char* texts[] = {"", "mo", "Pere", "{mot}", "t}", "x{", "{", "Pere Vila", "{mm}"};
    // The fixed seed repeats the same rounds on each run, so a failure can be reproduced.
    std::mt19937 random(29);
    const auto pick = [&random](const auto& from) {
        return from[std::uniform_int_distribution<size_t>(0, std::size(from) - 1)(random)];
    };
    for (int round = 0; round < 3000; ++round) {
        std::string tmpl;
        for (int n = std::uniform_int_distribution<int>(1, 7)(random); n > 0; --n)
            tmpl += pick(pieces);
        TNameValues v = Picture();
        v.camera = pick(texts);
        v.pseudonym = pick(texts);
        v.author = pick(texts);
        std::string expected = tmpl;
        for (const TPlaceholderInfo& p : kPlaceholders) {
            // The "?" never reaches a name: the pieces and texts lack the letters for the day,
            // hour, minute, second and millisecond placeholders.
            const char* value = p.kind == TPlaceholder::Camera      ? v.camera.c_str()
                                : p.kind == TPlaceholder::Pseudonym ? v.pseudonym.c_str()
                                : p.kind == TPlaceholder::Author    ? v.author.c_str()
                                : p.kind == TPlaceholder::Year      ? "2012"
                                : p.kind == TPlaceholder::Month     ? "03"
                                                                    : "?";
            // Each result is the input of the next replacement, which lets a later placeholder be
            // found inside an earlier value.
            expected = ReplaceAllNoCase(expected, p.text, value);
        }
        ASSERT_EQ(FillPlaceholders(tmpl, v), expected)
            << tmpl << " with " << v.camera << ", " << v.pseudonym << ", " << v.author;
    }
    // A value that completes a placeholder of the template is filled too.
    TNameValues v = Picture();
    // Filling {camara} turns "{{camara}t}" into "{mot}", which is then replaced in its turn.
    v.camera = "mo";
    EXPECT_EQ(FillPlaceholders("{{camara}t}", v), "Pere");
}

TEST(NameTemplate, ValuesCannotNameAnotherFolder) {
    TNameValues v = Picture();
    // The explicit length keeps the NUL byte in the value; without it the string would end at "x".
    v.author = std::string("../../etc/x\0y", 13);
    v.pseudonym = "a/b";
    EXPECT_EQ(FillPlaceholders("{autor}-{mot}", v), "_.._.._etc_x_y-a_b");
    // The template itself is the user's own and may name a subfolder.
    EXPECT_EQ(FillPlaceholders("{yyyy}/{mot}", v), "2012/a_b");
}

TEST(NameTemplate, OddValuesMakePlainNamesOnEveryFileSystem) {
    struct Case {
        const char* value;
        const char* name; // of "{mot}/{yyyy}.jpg", or of the template given
        // Rows with two strings use this template, where the value is a folder name of its own.
        const char* tmpl = "{mot}/{yyyy}.jpg";
    } cases[] = {
        {".", "_./2012.jpg"},
        {"..", "_../2012.jpg"},
        {".hidden", "_.hidden/2012.jpg"},
        {"-rf", "_-rf/2012.jpg"},
        {"Anna\nPuig\r", "Anna_Puig_/2012.jpg"},
        {"a\tb\x1b[2J\x7f", "a_b_[2J_/2012.jpg"},
        {"x\xC2\x9By", "x_y/2012.jpg"},              // C1 control, as UTF-8
        {"Pere \xC3\xA0", "Pere \xC3\xA0/2012.jpg"}, // a letter stays
        {"<Digimax i50 MP3, Samsung #1 MP3>", "_Digimax i50 MP3, Samsung #1 MP3_/2012.jpg"},
        {"a:b\"c\\d|e?f*g", "a_b_c_d_e_f_g/2012.jpg"},
        // Only where a name begins: inside one, a dot or a dash is plain text.
        {".x", "2012_.x.jpg", "{yyyy}_{mot}.jpg"},
        {"-x", "a-x", "a{mot}"},
        {".x", "2012/_.x", "{yyyy}/{mot}"},
        // An empty value filled later may stand in front.
        {".x", "_.x", "{autor}{mot}"},
        // The template's own text is the user's.
        {"x", ".x.jpg", ".{mot}.jpg"},
    };
    for (const Case& c : cases) {
        TNameValues v = Picture();
        v.pseudonym = c.value;
        // Left empty for the "{autor}{mot}" row: the pseudonym ends up first in the name although
        // a placeholder stood before it.
        v.author = "";
        EXPECT_EQ(FillPlaceholders(c.tmpl, v), c.name) << c.value << " in " << c.tmpl;
    }
    // Author and camera the same way.
    TNameValues v = Picture();
    v.author = "..";
    v.camera = "-C:1";
    EXPECT_EQ(FillPlaceholders("{autor}/{camara}", v), "_../_-C_1");
}

// A leading blank leaves nothing before it, so the pseudonym is empty.
TEST(NameTemplate, PseudonymIsTheTextUpToTheFirstBlank) {
    EXPECT_EQ(NamePseudonymOf("Pere Vila"), "Pere");
    EXPECT_EQ(NamePseudonymOf("Pere"), "Pere");
    EXPECT_EQ(NamePseudonymOf(""), "");
    EXPECT_EQ(NamePseudonymOf(" Pere"), "");
}

TEST(NameTemplate, OnePseudonymRuleDiffersOnlyForATextWithoutBlank) {
    struct Case {
        const char* author;
        const char* named;      // what the name builder takes
        const char* registered; // what a camera's registration stores
    };
    const Case cases[] = {
        {"Pere Vila i Soler", "Pere", "Pere"},
        {"Pere", "Pere", ""},
        {" Pere", "", ""},
        {"", "", ""},
        {"J.Vila\tX", "J.Vila\tX", ""}, // a tab is no blank
    };
    // The two named functions must agree with PseudonymOf under their own option; a change to one
    // side alone fails here.
    for (const Case& c : cases) {
        EXPECT_EQ(PseudonymOf(c.author, TTextWithoutBlank::WholeText), c.named) << c.author;
        EXPECT_EQ(PseudonymOf(c.author, TTextWithoutBlank::NoPseudonym), c.registered) << c.author;
        EXPECT_EQ(RegisteredPseudonymOf(c.author), c.registered) << c.author;
        EXPECT_EQ(NamePseudonymOf(c.author), c.named) << c.author;
    }
}
