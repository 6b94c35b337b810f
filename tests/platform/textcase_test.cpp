#include "platform/unicode.h"

#include <gtest/gtest.h>

using namespace lumbrel;

TEST(TextCase, SameTextIgnoresCaseOfAsciiLatinGreekCyrillic) {
    EXPECT_TRUE(SameText("CANONCanon EOS 5D", "CanonCanon EOS 5D"));
    EXPECT_TRUE(SameText("ÉÑÇÀÜ", "éñçàü"));
    EXPECT_TRUE(SameText("ŁÓDŹ ŽŠ", "łódź žš"));
    EXPECT_TRUE(SameText("ΣΩ ДЖ", "σω дж"));
    EXPECT_FALSE(SameText("Canon", "Canon "));
    // These signs lie 0x20 apart like Latin-1 letter pairs, but are not cases of one letter.
    EXPECT_FALSE(SameText("×", "÷"));
    EXPECT_FALSE(SameText("Nikon D9", "Nikon D90"));
}

TEST(TextCase, Utf16TextsFoldAsUtf8Ones) {
    // The XMP reader compares element names this way.
    EXPECT_TRUE(SameText(u"RDF:description", u"rdf:Description"));
    EXPECT_TRUE(SameText(u"ÑQ", u"ñq"));
    EXPECT_FALSE(SameText(u"rdf:Descriptio", u"rdf:Description"));
    EXPECT_FALSE(SameText(u"ñ", u"n"));
    EXPECT_EQ(FoldedUtf16("ÉÑ Łódź ΣД IMG_1.JPG"), u"éñ łódź σд img_1.jpg");
    // A byte that is no UTF-8 reads as Windows-1252, as SameText reads it.
    EXPECT_EQ(FoldedUtf16("\xC9"), u"é");
    EXPECT_EQ(FoldedUtf16("😀A"), u"😀a"); // a pair of surrogates passes unchanged
}

TEST(TextCase, SameTextTreatsInvalidBytesAsWindows1252) {
    // "É" as one Windows-1252 byte equals "é" in UTF-8.
    EXPECT_TRUE(SameText("\xC9", "é"));
}

TEST(TextCase, FindTextIsCaseInsensitive) {
    EXPECT_EQ(FindText("a.JPGb.jpg", ".jpg"), 1u);
    // The search starts at 2, past the match at 1.
    EXPECT_EQ(FindText("a.JPGb.jpg", ".jpg", 2), 6u);
    EXPECT_EQ(FindText("abc", ".jpg"), std::string::npos);
    // Offsets count bytes: "Á" takes two, so the dot is at 6.
    EXPECT_EQ(FindText("ÁRBOL.Ñ", ".ñ"), 6u);
}

TEST(TextCase, CharacterCountsNeverSplitACharacter) {
    EXPECT_EQ(Utf8Length("añb"), 3u);
    EXPECT_EQ(Utf8Left("añb", 2), "añ");
    EXPECT_EQ(Utf8Left("ab", 5), "ab");
    EXPECT_EQ(Utf8LeftBytes("añb", 2), "a");
    // "ñ" fills bytes 1 and 2, so a limit of 2 would split it.
    EXPECT_EQ(Utf8LeftBytes("añb", 3), "añ");
    EXPECT_EQ(Utf8Length("\xFF\xFE"), 2u);
}
