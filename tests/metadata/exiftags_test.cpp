#include "exiftags.h"
#include "metadata/exif_test_owner.h"
#include "platform/exceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace lumbrel;
using lumbrel::test::TTestOwner;

namespace {

// Keeps the order of enumeration, so comparing with a list checks a section's sorting as well as
// its contents.
std::vector<uint16_t> IDs(const TExifSection& s) {
    std::vector<uint16_t> ids;
    for (TExifTag* t : s)
        ids.push_back(t->ID());
    return ids;
}

// T has to match the width of the stored parts: a rational, for example, reads as two uint32_t.
// The division drops a trailing partial element, and an empty value skips the memcpy.
template <typename T> std::vector<T> Values(const TExifTag& t) {
    std::vector<T> v(static_cast<size_t>(t.DataSize()) / sizeof(T));
    if (!v.empty()) std::memcpy(v.data(), t.Data(), v.size() * sizeof(T));
    return v;
}

} // namespace

TEST(TagTypes, SizesAndSets) {
    EXPECT_EQ(TagDataTypeSize(dtByte), 1);
    EXPECT_EQ(TagDataTypeSize(dtShort), 2);
    EXPECT_EQ(TagDataTypeSize(dtRational), 8);
    EXPECT_EQ(TagDataTypeSize(dtDouble), 8);
    EXPECT_EQ(TagDataTypeSize(dtIfd), 4);
    EXPECT_EQ(TagDataTypeSize(static_cast<TTagDataType>(0)), 0);
    EXPECT_EQ(TagDataTypeSize(static_cast<TTagDataType>(14)), 0);
    // Count x size does not wrap in 32 bits.
    EXPECT_EQ(TagDataSize(dtDouble, 0x7FFFFFFF), int64_t{0x7FFFFFFF} * 8);
    EXPECT_EQ(TagDataSize(dtShort, -1), 0);
    const TTagDataTypes ints{dtShort, dtLong};
    EXPECT_TRUE(ints.Contains(dtLong));
    EXPECT_FALSE(ints.Contains(dtByte));
    TLoadErrors e{leBadCount};
    EXPECT_TRUE(e.Contains(leBadCount));
    EXPECT_FALSE(e.Contains(leBadOffset));
}

// Each problem is told apart from the others, and adding one keeps those
// already there.
TEST(TagTypes, LoadErrorsKeepEachKindApart) {
    const TLoadError kinds[] = {leBadOffset, leBadCount, leBadEntry};
    EXPECT_TRUE(TLoadErrors{}.Empty());
    TLoadErrors all;
    for (TLoadError kind : kinds) {
        const TLoadErrors one{kind};
        EXPECT_FALSE(one.Empty());
        for (TLoadError other : kinds)
            EXPECT_EQ(one.Contains(other), other == kind) << int{kind} << " " << int{other};
        EXPECT_NE(one, TLoadErrors{});
        all.Include(kind);
        EXPECT_TRUE(all.Contains(kind));
    }
    for (TLoadError kind : kinds)
        EXPECT_TRUE(all.Contains(kind)) << int{kind};
    EXPECT_EQ(all, (TLoadErrors{leBadEntry, leBadOffset, leBadCount}));
    EXPECT_NE(all, (TLoadErrors{leBadOffset, leBadCount}));
}

TEST(ExifSection, AddTagKeepsIdOrderAndRefusesDuplicates) {
    TTestOwner owner;
    TExifSection& s = owner[scMain];
    s.AddTag(306, dtAscii, 20);
    s.AddTag(271, dtAscii, 6);
    s.AddTag(272, dtAscii, 6);
    EXPECT_EQ(IDs(s), (std::vector<uint16_t>{271, 272, 306}));
    EXPECT_EQ(owner.changes, 3);
    try {
        // The ID alone decides: a different type and count don't make it a new tag. The count and
        // the change counter below show that the refused add left no trace.
        s.AddTag(271, dtShort, 1);
        FAIL();
    } catch (const EInvalidTiffData& e) {
        EXPECT_STREQ(e.what(), "Tag with ID of \"271\" already exists in section");
    }
    EXPECT_EQ(s.Count(), 3);
    EXPECT_EQ(owner.changes, 3);
    TExifTag* t = s.Find(306);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->DataSize(), 20);
    EXPECT_EQ(t->InitialDataSize(), 20);
    // A tag created by editing has no place in a file yet, hence offset 0.
    EXPECT_EQ(t->FileDataOffset(), 0);
    EXPECT_EQ(t->Section(), &s);
    int index;
    // On a miss the index is the insertion point: with 271, 272 and 306 present, 300 would go in
    // at index 2.
    EXPECT_FALSE(s.FindIndex(300, index));
    EXPECT_EQ(index, 2);
    // The type must be in the given set, and the optional last argument asks for a size: the tag
    // has 6 characters, so 6 succeeds and 7 fails.
    EXPECT_TRUE(s.TagExists(271, {dtAscii}, 6));
    EXPECT_FALSE(s.TagExists(271, {dtAscii}, 7));
    EXPECT_FALSE(s.TagExists(271, {dtShort}));
}

TEST(ExifSection, RenumberingMovesTheTag) {
    TTestOwner owner;
    TExifSection& s = owner[scMain];
    for (uint16_t id : {uint16_t{271}, uint16_t{272}, uint16_t{306}})
        s.AddTag(id, dtShort, 1);
    // Renumbering re-sorts the section at once: 271 becomes 300 and moves from first place to
    // between 272 and 306.
    s.Find(271)->ChangeID(300);
    EXPECT_EQ(IDs(s), (std::vector<uint16_t>{272, 300, 306}));
    s.Find(306)->ChangeID(100);
    EXPECT_EQ(IDs(s), (std::vector<uint16_t>{100, 272, 300}));
    // Covers both edits below: a renumbering to a taken ID throws before anything moves, and one
    // to the tag's own ID is no change, so neither is reported.
    const int before = owner.changes;
    EXPECT_THROW(s.Find(100)->ChangeID(272), ETagAlreadyExists);
    EXPECT_EQ(IDs(s), (std::vector<uint16_t>{100, 272, 300}));
    s.Find(100)->ChangeID(100);
    EXPECT_EQ(owner.changes, before);
}

TEST(ExifSection, PlainSectionRefusesStructuralEdits) {
    TTestOwner owner;
    TExifSection plain(&owner, scMain);
    plain.LoadTag(270, dtAscii, 8, 100);
    plain.LoadTag(271, dtAscii, 20, 200);
    plain.LoadTag(272, dtShort, 1, 0);
    // Tag 272 grows here from 2 to 4 bytes and is still accepted, because a TIFF directory entry
    // has room for four value bytes in itself and needs no space elsewhere.
    for (TExifTag* t : plain) {
        SCOPED_TRACE(t->ID());
        t->UpdateData(dtByte, 4, nullptr); // 4 bytes always fit
    }
    TExifTag* eight = plain.Find(270);
    // The loop has cut this tag to 4 bytes, so going back to 8 shows that the limit is the size it
    // was loaded with, not its current one.
    eight->UpdateData(dtAscii, 8, "abcdefg");
    try {
        eight->UpdateData(dtAscii, 12, nullptr);
        FAIL();
    } catch (const EExifDataPatcherError& e) {
        EXPECT_STREQ(e.what(), "Illegal attempt to edit the Exif data in such a way that it "
                               "would change the file structure");
    }
    // The refused update must fail before touching the tag, so the old count and text are still
    // there.
    EXPECT_EQ(eight->ElementCount(), 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(eight->Data())), "abcdefg");
    // Shrinking is allowed, as 12 bytes fit in the 20 loaded; the value stays at offset 200.
    plain.Find(271)->UpdateData(dtAscii, 12, nullptr);
    EXPECT_THROW(plain.AddTag(300, dtShort, 1), EIllegalEditOfExifData);
    EXPECT_THROW(plain.Find(272)->ChangeID(273), EIllegalEditOfExifData);
    EXPECT_EQ(IDs(plain), (std::vector<uint16_t>{270, 271, 272}));
    EXPECT_EQ(plain.Find(271)->FileDataOffset(), 200);
}

TEST(ExifTag, UpdateDataCarriesIntegerValuesOver) {
    TTestOwner owner;
    TExifSection& s = owner[scMain];
    TExifTag* t = s.AddTag(1, dtShort, 1);
    const uint16_t v300 = 300;
    t->UpdateData(dtShort, 1, &v300);
    // A null data pointer asks for the present values to be converted. Narrowing keeps the low
    // byte and doesn't clamp: 300 is 0x012C, which leaves 0x2C, or 44.
    t->UpdateData(dtByte, 1, nullptr);
    EXPECT_EQ(Values<uint8_t>(*t), std::vector<uint8_t>{44});

    t->UpdateData(dtShort, 1, &v300);
    // Integers aren't carried into a rational, so the one element comes out as numerator 0 and
    // denominator 0.
    t->UpdateData(dtRational, 1, nullptr);
    EXPECT_EQ(Values<uint32_t>(*t), (std::vector<uint32_t>{0, 0}));

    const uint16_t abc[3] = {1, 2, 3};
    t->UpdateData(dtShort, 3, abc);
    t->UpdateData(dtLong, 3, nullptr);
    EXPECT_EQ(Values<uint32_t>(*t), (std::vector<uint32_t>{1, 2, 3}));
    t->UpdateData(dtLong, 5, nullptr); // grows: values kept, zeros appended
    EXPECT_EQ(Values<uint32_t>(*t), (std::vector<uint32_t>{1, 2, 3, 0, 0}));
    t->UpdateData(dtSShort, 2, nullptr);
    EXPECT_EQ(Values<uint16_t>(*t), (std::vector<uint16_t>{1, 2}));
    // SLONG is not among the carrying types.
    t->UpdateData(dtSLong, 2, nullptr);
    t->UpdateData(dtShort, 2, nullptr);
    EXPECT_EQ(Values<uint16_t>(*t), (std::vector<uint16_t>{0, 0}));
    // A negative count is taken as 0 and empties the tag.
    t->UpdateData(dtShort, -5, nullptr);
    EXPECT_EQ(t->ElementCount(), 0);
    EXPECT_EQ(t->DataSize(), 0);
}

// Short values are held in the tag itself and long ones apart: a value
// growing or shrinking across that line keeps its bytes and gains zeros.
TEST(ExifTag, ValueBytesSurviveGrowingAndShrinking) {
    TTestOwner owner;
    TExifTag* t = owner[scMain].AddTag(1, dtByte, 4);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    t->SetRawData(bytes);
    t->SetElementCount(20);
    std::vector<uint8_t> expected(20, 0);
    std::copy(bytes, bytes + 4, expected.begin());
    EXPECT_EQ(Values<uint8_t>(*t), expected);
    // Shrinking to 2 drops the bytes 3 and 4 for good: growing again must give zeros, not what was
    // left in the storage.
    t->SetElementCount(2);
    t->SetElementCount(6);
    EXPECT_EQ(Values<uint8_t>(*t), (std::vector<uint8_t>{1, 2, 0, 0, 0, 0}));
    std::vector<uint8_t> longer(40);
    for (size_t i = 0; i < longer.size(); ++i)
        longer[i] = static_cast<uint8_t>(i + 1);
    t->UpdateData(dtByte, 40, longer.data());
    EXPECT_EQ(Values<uint8_t>(*t), longer);
}

TEST(ExifTag, UnchangedUpdateReportsNothing) {
    TTestOwner owner;
    TExifTag* t = owner[scMain].AddTag(1, dtShort, 2);
    const int before = owner.changes;
    // Same type, same count and no data amount to no edit, whichever of the three calls makes it.
    t->UpdateData(dtShort, 2, nullptr);
    t->SetDataType(dtShort);
    t->SetElementCount(2);
    EXPECT_EQ(owner.changes, before);
    const uint16_t v[2] = {7, 8};
    t->SetRawData(v);
    EXPECT_EQ(owner.changes, before + 1);
    EXPECT_EQ(Values<uint16_t>(*t), (std::vector<uint16_t>{7, 8}));
}

TEST(ExifTag, PaddingAndWideStringTags) {
    TTestOwner owner;
    TExifSection& s = owner[scExif];
    const uint8_t pad[4] = {0x1C, 0xEA, 0, 0};
    // The ID alone doesn't make padding: with the same ID and bytes, the UNDEFINED tag in the Exif
    // section qualifies and the BYTE tag in the thumbnail section doesn't, so RemovePaddingTag
    // finds nothing there.
    s.AddOrUpdate(kPaddingTagID, dtUndefined, 4, pad);
    EXPECT_TRUE(s.Find(kPaddingTagID)->IsPadding());
    TExifSection& t = owner[scThumbnail];
    t.AddOrUpdate(kPaddingTagID, dtByte, 4, pad);
    EXPECT_FALSE(t.Find(kPaddingTagID)->IsPadding());
    EXPECT_FALSE(t.RemovePaddingTag());
    EXPECT_TRUE(s.RemovePaddingTag());
    EXPECT_FALSE(s.RemovePaddingTag());
    EXPECT_EQ(s.Count(), 0);

    // Each of the three refusals below breaks one condition: the ID (40096), the section (scExif)
    // or the type (UNDEFINED).
    EXPECT_TRUE(owner[scMain].AddTag(40093, dtByte, 8)->HoldsWideString());
    EXPECT_FALSE(owner[scMain].AddTag(40096, dtByte, 8)->HoldsWideString());
    EXPECT_FALSE(owner[scExif].AddTag(40093, dtByte, 8)->HoldsWideString());
    EXPECT_FALSE(owner[scMain].AddTag(40091, dtUndefined, 8)->HoldsWideString());
}

TEST(ExifSection, MakerNoteTagResetsTheParsedMakerNote) {
    TTestOwner owner;
    owner[scExif].AddTag(kMakerNoteTagID, dtUndefined, 10);
    owner[scMain].AddTag(kMakerNoteTagID, dtUndefined, 10);
    EXPECT_TRUE(owner[scMain].Remove(kMakerNoteTagID));
    // Neither adding the tag nor removing its namesake from the main section resets anything; only
    // changing or removing the one in the Exif section does.
    EXPECT_EQ(owner.makerNoteResets, 0);
    owner[scExif].Find(kMakerNoteTagID)->UpdateData(dtUndefined, 12, nullptr);
    EXPECT_EQ(owner.makerNoteResets, 1);
    EXPECT_TRUE(owner[scExif].Remove(kMakerNoteTagID));
    EXPECT_EQ(owner.makerNoteResets, 2);
    EXPECT_FALSE(owner[scExif].Remove(kMakerNoteTagID));
}

TEST(ExifSection, FreeingATagTakesItOutAndReports) {
    TTestOwner owner;
    TExifSection& s = owner[scGps];
    s.AddTag(1, dtAscii, 2);
    TExifTag* t = s.AddTag(2, dtRational, 3);
    const int before = owner.changes;
    // The destructor unlinks the tag from its section and reports the change, so callers may free
    // a tag directly.
    delete t;
    EXPECT_EQ(IDs(s), std::vector<uint16_t>{1});
    EXPECT_EQ(owner.changes, before + 1);

    // Delete without freeing hands the tag over.
    TExifTag* kept = s.Delete(0, false);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->Section(), nullptr);
    EXPECT_EQ(s.Count(), 0);
    delete kept;
    s.AddTag(5, dtByte, 1);
    EXPECT_EQ(s.Delete(0), nullptr);
    EXPECT_EQ(s.Count(), 0);
}

TEST(ExifSection, EnumerationSurvivesRemovingTheCurrentTag) {
    TTestOwner owner;
    TExifSection& s = owner[scMain];
    for (uint16_t id = 1; id <= 5; ++id)
        s.AddTag(id, dtShort, 1);
    std::vector<uint16_t> visited;
    for (TExifTag* t : s) {
        visited.push_back(t->ID());
        // Freeing the current tag shifts the later ones down, yet the iterator must neither skip
        // one nor touch the freed one: all five IDs are visited.
        if (t->ID() % 2 == 1) delete t;
    }
    EXPECT_EQ(visited, (std::vector<uint16_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(IDs(s), (std::vector<uint16_t>{2, 4}));
}

TEST(ExifSection, GroupRemovalClearAndAssignReportOnce) {
    TTestOwner owner;
    TExifSection& s = owner[scMain];
    for (uint16_t id = 10; id <= 40; id += 10)
        s.AddTag(id, dtLong, 1);
    int before = owner.changes;
    // The absent ID 99 is ignored, and the two removals make a single report.
    s.Remove({20, 40, 99});
    EXPECT_EQ(IDs(s), (std::vector<uint16_t>{10, 30}));
    EXPECT_EQ(owner.changes, before + 1);

    TExifSection source(nullptr, scNone);
    TExifTag* loaded = source.LoadTag(50, dtAscii, 3, 1234);
    std::memcpy(loaded->MutableData(), "ab", 3);
    source.LoadTag(5, dtShort, 1, 8);
    // LoadTag doesn't sort, so a section filled out of order (50, then 5) needs this call.
    source.SortTags();
    before = owner.changes;
    s.Assign(&source);
    EXPECT_EQ(owner.changes, before + 1);
    EXPECT_EQ(IDs(s), (std::vector<uint16_t>{5, 50}));
    // The offset 1234 belongs to the source's file, so the copy starts at 0 like any new tag.
    EXPECT_EQ(s.Find(50)->FileDataOffset(), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(s.Find(50)->Data()), "ab");

    s.SetLoadErrors({leBadEntry});
    before = owner.changes;
    s.Clear();
    EXPECT_EQ(s.Count(), 0);
    EXPECT_TRUE(s.LoadErrors().Empty());
    EXPECT_EQ(owner.changes, before + 1);
}

TEST(ExifSection, SectionWithoutRoleNeverNotifies) {
    TTestOwner owner;
    // It has an owner, but with scNone no edit is reported to it.
    TExtendableExifSection s(&owner, scNone);
    s.AddTag(1, dtByte, 1);
    s.Remove(1);
    EXPECT_EQ(owner.changes, 0);
}

TEST(ExifSection, LoadedDuplicatesAreKeptInIdOrder) {
    TExifSection s(nullptr, scMain);
    s.LoadTag(30, dtShort, 1, 0);
    s.LoadTag(10, dtShort, 1, 0);
    // Loading accepts a repeated ID, unlike AddTag. The sort is stable, so the SHORT loaded first
    // stays ahead of the LONG, and Find returns that first one.
    s.LoadTag(30, dtLong, 1, 0);
    s.SortTags();
    EXPECT_EQ(IDs(s), (std::vector<uint16_t>{10, 30, 30}));
    EXPECT_EQ(s[1]->DataType(), dtShort);
    EXPECT_EQ(s.Find(30), s[1]);
    EXPECT_THROW(s[3], ERangeError);
    EXPECT_THROW(s.Delete(-1), ERangeError);
    EXPECT_EQ(s.Count(), 3);
}

TEST(ExifTag, AssignCopiesIdTypeAndBytes) {
    TTestOwner owner;
    TExifSection& a = owner[scMain];
    TExifSection& b = owner[scExif];
    TExifTag* src = a.AddTag(271, dtAscii, 4);
    src->UpdateData(dtAscii, 4, "xyz");
    TExifTag* dst = b.AddTag(1, dtShort, 1);
    dst->Assign(src);
    EXPECT_EQ(dst->ID(), 271);
    EXPECT_EQ(dst->DataType(), dtAscii);
    EXPECT_STREQ(reinterpret_cast<const char*>(dst->Data()), "xyz");
    // Within one section the ID stays.
    TExifTag* sibling = a.AddTag(272, dtShort, 1);
    // Taking over ID 271 here would put a duplicate into the section, so only type and value are
    // copied.
    sibling->Assign(src);
    EXPECT_EQ(sibling->ID(), 272);
    EXPECT_EQ(sibling->ElementCount(), 4);
    // Assigning null empties the value.
    sibling->Assign(nullptr);
    EXPECT_EQ(sibling->ElementCount(), 0);
}
