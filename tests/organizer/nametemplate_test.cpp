#include "organizer/nametemplate.h"

#include <gtest/gtest.h>

using namespace lumbrel;

namespace {
TNameValues Picture() {
    TNameValues v;
    v.capture = EncodeDateTime(2012, 3, 3, 14, 5, 9, 123);
    v.camera = "CanonCanon EOS 40D";
    v.pseudonym = "Pere";
    v.author = "Pere Vila";
    return v;
}
} // namespace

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

TEST(NameTemplate, NumbersArePaddedToTheirWidth) {
    TNameValues v;
    v.capture = EncodeDateTime(987, 1, 2, 3, 4, 5, 6);
    EXPECT_EQ(FillPlaceholders("{yyyy}{mm}{dd}_{hh}{nn}{ss}.{zzz}", v), "09870102_030405.006");
}

TEST(NameTemplate, EarlierValuesAreSearchedAgainLaterOnesAreNot) {
    TNameValues v = Picture();
    v.camera = "Maker{mot}";
    v.author = "Joan {yyyy}";
    EXPECT_EQ(FillPlaceholders("{camara}_{autor}", v), "MakerPere_Joan {yyyy}");
}

TEST(NameTemplate, ValuesCannotNameAnotherFolder) {
    TNameValues v = Picture();
    v.author = std::string("../../etc/x\0y", 13);
    v.pseudonym = "a/b";
    EXPECT_EQ(FillPlaceholders("{autor}-{mot}", v), ".._.._etc_x_y-a_b");
    // The template itself is the user's own and may name a subfolder.
    EXPECT_EQ(FillPlaceholders("{yyyy}/{mot}", v), "2012/a_b");
}

TEST(NameTemplate, PseudonymIsTheTextUpToTheFirstBlank) {
    EXPECT_EQ(NamePseudonymOf("Pere Vila"), "Pere");
    EXPECT_EQ(NamePseudonymOf("Pere"), "Pere");
    EXPECT_EQ(NamePseudonymOf(""), "");
    EXPECT_EQ(NamePseudonymOf(" Pere"), "");
}
