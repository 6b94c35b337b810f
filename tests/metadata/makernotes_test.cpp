// Maker notes on crafted blocks: each kind recognised, its directory parsed
// with the right byte order and offset basis, and damaged notes tolerated.
#include "exifdata.h"
#include "makernotes.h"
#include "platform/exceptions.h"
#include "support/tiff_builder.h"
#include "tiffreader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>

namespace lumbrel {
namespace {

using test::TiffBuilder;

constexpr const char* kText = "maker note text"; // out of line: checks the offset basis

// The defaults name no known maker, so such a note can be recognised by its header alone.
// containerBig sets the byte order of the surrounding block; the note's own order is chosen
// separately. Without an offsetSchema, tag 59933 is not written.
struct NoteSetup {
    NoteSetup(std::string make_ = "Maker", std::string model_ = "Model", bool big = false)
        : make(std::move(make_)), model(std::move(model_)), containerBig(big) {}
    std::string make;
    std::string model;
    bool containerBig;
    uint16_t noteType = dtUndefined;
    std::optional<int32_t> offsetSchema;
};

// A block whose Exif directory holds the maker note that note(position)
// returns, position being where the note's bytes start in the block.
std::string BlockWithNote(const NoteSetup& setup,
                          const std::function<std::string(uint32_t)>& note) {
    TiffBuilder b(setup.containerBig);
    // The Exif pointer is written as 0 because the Exif directory's place is not known yet;
    // SetField fills in entry 2 once it is.
    const uint32_t ifd0 = b.Ifd({b.Ascii(271, setup.make), b.Ascii(272, setup.model),
                                 TiffBuilder::Field(kExifPointerTagID, dtLong, 1, 0)});
    // The maker note entry starts with count 0 and offset 0 and must stay at index 0, since both
    // are patched there below. 37500 before 59933 also keeps the tags in ascending order.
    std::vector<TiffBuilder::Entry> exifEntries{TiffBuilder::Field(37500, setup.noteType, 0, 0)};
    if (setup.offsetSchema)
        exifEntries.push_back(
            b.Longs(59933, {static_cast<uint32_t>(*setup.offsetSchema)}, dtSLong));
    const uint32_t exif = b.Ifd(exifEntries);
    b.SetField(ifd0, 2, exif);
    // Taken after both directories are laid out. Nothing may be appended between this line and the
    // Append below, or the note would land elsewhere than the position its offsets were computed
    // from.
    const uint32_t position = b.NextPos();
    const std::string bytes = note(position);
    // A TIFF entry is tag, type, count and value, so the count is 4 bytes in. The value then gets
    // the note's offset, which suits notes of more than four bytes; shorter ones would have to sit
    // in the entry itself.
    b.Put32(TiffBuilder::EntryPos(exif, 0) + 4, static_cast<uint32_t>(bytes.size()));
    b.SetField(exif, 0, b.Append(bytes));
    return b.bytes;
}

// A note: header bytes, then a directory of three tags (one value out of
// line) in the given order, value offsets = position in the note + bias.
std::string Note(const std::string& header, bool big, int64_t bias) {
    // Assigning bytes replaces whatever the builder started with, so the directory begins right
    // behind the header. Two longs take 8 bytes, more than the 4 an entry can hold, so tag 3
    // depends on the bias just as the text of tag 2 does.
    TiffBuilder n(big, false);
    n.bytes = header;
    n.Ifd({n.Shorts(1, {7}), n.Ascii(2, kText), n.Longs(3, {1, 2})}, 0, bias);
    return n.bytes;
}

// The payload and the stream over it are gone when this returns, yet the tests parse the note
// later. The loaded data therefore has to hold its own copy of the note's bytes.
std::unique_ptr<TExifData> Load(const std::string& tiff) {
    auto data = std::make_unique<TExifData>();
    const std::string payload = test::ExifPayload(tiff);
    TUserMemoryStream stream(payload.data(), static_cast<int64_t>(payload.size()));
    data->LoadFromStream(stream);
    return data;
}

// Returns the raw value of the maker note tag, not the parsed section, to show that parsing left
// it untouched. A missing tag gives an empty string.
std::string NoteBytes(TExifData& data) {
    const TExifTag* tag = data[scExif].Find(37500);
    return tag ? std::string(reinterpret_cast<const char*>(tag->Data()),
                             static_cast<size_t>(tag->DataSize()))
               : std::string();
}

// Ten bytes of signature and version come first, then an embedded big-endian TIFF header at byte
// 10 whose directory offset is 8. 10 + 8 = 18, so the directory follows directly. The length is
// explicit because the literal contains zeros.
const std::string kNikon3Header(std::string("Nikon\0\x02\x10\0\0MM\0\x2A\0\0\0\x08", 18));

TEST(MakerNotes, RegistryOrderAndClassNames) {
    const std::string_view expected[] = {
        "TNikonType2MakerNote", "TCanonMakerNote",     "TSonyMakerNote",   "TNikonType1MakerNote",
        "TNikonType3MakerNote", "TPanasonicMakerNote", "TOlympusMakerNote"};
    ASSERT_EQ(std::size(kMakerNoteTypes), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(kMakerNoteTypes[i]->Name, expected[i]);
}

TEST(MakerNotes, EachKindIsRecognisedAndParsed) {
    struct Case {
        const char* name;
        NoteSetup setup;
        std::string header;
        bool noteBig;
        // bias from the note's position: 1 = the main TIFF header, else a
        // fixed bias relative to the note itself
        bool fromTiffHeader;
        int64_t bias;
        std::string_view kind;
        TMakerNoteOffsets offsets;
    };
    const Case cases[] = {
        {"Canon by make",
         {"Canon", "Canon EOS 40D"},
         "",
         false,
         true,
         0,
         "TCanonMakerNote",
         moTiffHeader},
        {"Nikon type 2 by make",
         {"NIKON CORPORATION", "NIKON D70", true},
         "",
         true,
         true,
         0,
         "TNikonType2MakerNote",
         moTiffHeader},
        {"Nikon in lower case is headerless",
         {"Nikon", "X"},
         "",
         false,
         true,
         0,
         "THeaderlessMakerNote",
         moTiffHeader},
        {"Panasonic by header",
         {"Panasonic", "DMC-FZ30"},
         std::string("Panasonic\0\0\0", 12),
         false,
         true,
         0,
         "TPanasonicMakerNote",
         moTiffHeader},
        {"Nikon type 1 by header",
         {"Nikon", "E990"},
         std::string("Nikon\0\x01\0", 8),
         false,
         true,
         0,
         "TNikonType1MakerNote",
         moTiffHeader},
        {"Nikon type 3 by header",
         {"Nikon", "D1"},
         kNikon3Header,
         true,
         false,
         -10,
         "TNikonType3MakerNote",
         moEmbeddedHeader},
        {"Sony by header",
         {"SONY", "DSC-R1"},
         std::string("SONY DSC \0\0\0", 12),
         false,
         true,
         0,
         "TSonyMakerNote",
         moTiffHeader},
        {"Sony DSLR-A100 from the note",
         {"SONY", "DSLR-A100"},
         std::string("SONY DSC \0\0\0", 12),
         false,
         false,
         0,
         "TSonyMakerNote",
         moMakerNote},
        {"Olympus by header",
         {"OLYMPUS OPTICAL CO.,LTD", "E-10", true},
         std::string("OLYMP\0\x01\0", 8),
         true,
         true,
         0,
         "TOlympusMakerNote",
         moTiffHeader},
        {"Epson by the Olympus header",
         {"SEIKO EPSON CORP.", "PhotoPC 3000Z"},
         std::string("EPSON\0\x01\0", 8),
         false,
         true,
         0,
         "TOlympusMakerNote",
         moTiffHeader},
        {"Canon make with a Sony header",
         {"Canon", "X"},
         std::string("SONY DSC \0\0\0", 12),
         false,
         true,
         0,
         "TSonyMakerNote",
         moTiffHeader},
    };
    for (const Case& c : cases) {
        std::string written;
        const std::string block = BlockWithNote(c.setup, [&](uint32_t position) {
            written = Note(c.header, c.noteBig, c.fromTiffHeader ? position : c.bias);
            return written;
        });
        auto data = Load(block);
        ASSERT_NE(data->MakerNoteType(), nullptr) << c.name;
        EXPECT_EQ(data->MakerNoteType()->Name, c.kind) << c.name;
        TExifSection& tags = (*data)[scMakerNote];
        ASSERT_EQ(tags.Count(), 3) << c.name;
        EXPECT_TRUE(tags.LoadErrors().Empty()) << c.name;
        EXPECT_EQ(tags.GetStringValue(2), kText) << c.name;
        EXPECT_EQ(tags.GetLongValue(3, 1), TOptionalLong(2)) << c.name;
        TExifMakerNote* note = data->GetMakerNote();
        ASSERT_NE(note, nullptr) << c.name;
        EXPECT_EQ(note->Endianness(), c.noteBig ? boBigEndian : boLittleEndian) << c.name;
        EXPECT_EQ(note->DataOffsets(), c.offsets) << c.name;
        EXPECT_EQ(note->Tags(), &tags) << c.name;
        EXPECT_EQ(NoteBytes(*data), written) << c.name << ": the tag's bytes stay as read";
        EXPECT_FALSE(data->Modified()) << c.name;
    }
}

TEST(MakerNotes, NikonType3ValueOffsetsCountFromItsOwnHeader) {
    std::string note = kNikon3Header;
    TiffBuilder n(true, false);
    n.bytes = note;
    // The entry claims 6 characters at offset 100. Counted from the embedded header at byte 10,
    // that is byte 110 of the note, where the text and its ending zero are copied below. Another
    // basis would find zeros.
    n.Ifd({TiffBuilder::Field(2, dtAscii, 6, 100)});
    n.bytes.resize(500, '\0');
    std::memcpy(&n.bytes[110], "value", 6);
    auto data = Load(BlockWithNote({"Nikon", "D1"}, [&](uint32_t) { return n.bytes; }));
    EXPECT_EQ(data->MakerNoteType(), &MakerNoteClassOf<TNikonType3MakerNote>);
    EXPECT_EQ((*data)[scMakerNote].GetStringValue(2), "value");
    // Byte 110 lies 92 bytes behind the end of the 18-byte header, although the entry itself says
    // 100.
    EXPECT_EQ((*data)[scMakerNote][0]->FileDataOffset(), 92); // relative to the note's base
}

TEST(MakerNotes, ShortOrNonUndefinedNotesAreHeaderless) {
    struct Case {
        const char* name;
        std::string bytes;
        uint16_t type;
    };
    // A header with no directory behind it is not enough to be recognised by header, so the first
    // two fall back to the make. A note of type BYTE is refused by make as well, although its
    // header and directory are complete.
    const Case cases[] = {
        {"Panasonic header alone", std::string("Panasonic\0\0\0", 12), dtUndefined},
        {"Nikon type 3 header alone", kNikon3Header, dtUndefined},
        {"BYTE note with a Panasonic header", Note(std::string("Panasonic\0\0\0", 12), false, 0),
         dtByte},
    };
    for (const Case& c : cases) {
        NoteSetup setup{"Canon"};
        setup.noteType = c.type;
        auto data = Load(BlockWithNote(setup, [&](uint32_t) { return c.bytes; }));
        const bool canonApplies = c.type == dtUndefined;
        EXPECT_EQ(data->MakerNoteType()->Name,
                  canonApplies ? "TCanonMakerNote" : "THeaderlessMakerNote")
            << c.name;
    }
    // Without a make that names a kind, the short Panasonic note is headerless.
    auto data =
        Load(BlockWithNote({}, [](uint32_t) { return std::string("Panasonic\0\0\0", 12); }));
    EXPECT_EQ(data->MakerNoteType(), &MakerNoteClassOf<THeaderlessMakerNote>);
}

TEST(MakerNotes, SecondTryReadsTheFlippedByteOrder) {
    // A headerless note written big-endian inside a little-endian block.
    auto data = Load(BlockWithNote({}, [](uint32_t position) { return Note("", true, position); }));
    int changes = 0;
    // Set after loading but before the section is touched, because the two parsing attempts happen
    // on that first access.
    data->OnChange = [&](TCustomExifData&) { ++changes; };
    TExifSection& tags = (*data)[scMakerNote];
    EXPECT_EQ(changes, 0); // the first try's tags went, but nothing was edited
    EXPECT_FALSE(data->Modified());
    EXPECT_EQ(tags.Count(), 3);
    EXPECT_EQ(tags.GetStringValue(2), kText);
    // The second try changes the byte order and not the kind. Read little-endian, the count bytes
    // 00 03 would mean 768 entries, far more than the note holds, so the first try cannot succeed.
    EXPECT_EQ(data->GetMakerNote()->Endianness(), boBigEndian);
    EXPECT_EQ(data->MakerNoteType(), &MakerNoteClassOf<THeaderlessMakerNote>);
}

TEST(MakerNotes, NoteThatIsNoDirectoryBecomesUnrecognised) {
    const std::string garbage(40, '\xEE');
    // NOLINTNEXTLINE(performance-no-automatic-move): a copy of the test's string, kept
    auto data = Load(BlockWithNote({}, [&](uint32_t) { return garbage; }));
    // Before the section is accessed the note still counts as headerless; the failed parse below
    // is what turns it into an unrecognised one. The order of these checks matters.
    EXPECT_EQ(data->MakerNoteType(), &MakerNoteClassOf<THeaderlessMakerNote>);
    TExifSection& tags = (*data)[scMakerNote];
    EXPECT_EQ(tags.Count(), 0);
    // The count reads as 0xEEEE, 61166 entries, in either byte order, so the second try fails like
    // the first.
    EXPECT_EQ(tags.LoadErrors(), TLoadErrors({leBadOffset}));
    EXPECT_EQ(data->MakerNoteType(), &MakerNoteClassOf<TUnrecognizedMakerNote>);
    // A second access after the failure must quietly give the empty section again.
    EXPECT_NO_THROW((*data)[scMakerNote]);
    EXPECT_EQ(NoteBytes(*data), garbage);
}

TEST(MakerNotes, OffsetSchemaShiftsTheValueOffsets) {
    NoteSetup setup{"Canon", "X"};
    // The note's offsets are written 1000 too high and the schema value is added when reading, so
    // -1000 brings them back. The value passes through uint32_t but is stored as a signed long,
    // which keeps the sign.
    setup.offsetSchema = -1000;
    auto data = Load(BlockWithNote(
        setup, [](uint32_t position) { return Note("", false, int64_t{position} + 1000); }));
    EXPECT_EQ((*data)[scMakerNote].GetStringValue(2), kText);
}

TEST(MakerNotes, RemovingTheTagResetsTheKindAndKeepsTheParsedTags) {
    auto data = Load(BlockWithNote({"Canon", "X"}, [](uint32_t p) { return Note("", false, p); }));
    // This access has to come before the removal: it parses the tags that must survive once the
    // tag they came from is gone.
    ASSERT_EQ((*data)[scMakerNote].Count(), 3);
    ASSERT_NE(data->GetMakerNote(), nullptr);
    (*data)[scExif].Remove(37500);
    EXPECT_EQ(data->MakerNoteType(), &MakerNoteClassOf<TUnrecognizedMakerNote>);
    EXPECT_EQ((*data)[scMakerNote].Count(), 3);
}

// The kind is fixed as Canon while loading, and the make is changed before the section is first
// accessed. Parsing checks the kind again, finds that the make no longer fits and raises.
TEST(MakerNotes, NoteNoLongerOfItsKindRaisesOnFirstAccess) {
    auto data = Load(BlockWithNote({"Canon", "X"}, [](uint32_t p) { return Note("", false, p); }));
    (*data)[scMain].SetStringValue(271, "Nikon");
    try {
        data->Sections(scMakerNote);
        FAIL() << "no exception";
    } catch (const EInvalidMakerNoteFormat& e) {
        EXPECT_STREQ(e.what(), "Invalid MakerNote format");
    }
    // The failed access does not reset the kind, so a later request for the note raises again
    // instead of returning null.
    EXPECT_EQ(data->MakerNoteType(), &MakerNoteClassOf<TCanonMakerNote>);
    EXPECT_THROW(data->GetMakerNote(), EInvalidTiffData);
}

TEST(MakerNotes, DamagedNotesGiveCleanResults) {
    struct Case {
        const char* name;
        NoteSetup setup;
        std::function<std::string(uint32_t)> note;
    };
    const Case cases[] = {
        {"values pointing outside the note",
         {"Canon", "X"},
         [](uint32_t) { return Note("", false, 100000); }},
        {"directory count beyond the note",
         {"Canon", "X"},
         [](uint32_t p) {
             // With no header the directory count is in the first two bytes, so this claims 65535
             // entries in a note that holds three.
             std::string n = Note("", false, p);
             n[0] = '\xFF';
             n[1] = '\xFF';
             return n;
         }},
        {"truncated Nikon type 3 header",
         {"Nikon", "D1"},
         [](uint32_t) { return kNikon3Header + "\x01"; }},
        {"Panasonic header then nothing useful",
         {"Panasonic", "X"},
         [](uint32_t) { return std::string("Panasonic\0\0\0\x01", 13); }},
        {"Sony A100 with offsets beyond the note",
         {"SONY", "DSLR-A100"},
         [](uint32_t) { return Note(std::string("SONY DSC \0\0\0", 12), false, 5000); }},
        {"embedded header in the other byte order",
         {"Nikon", "D1"},
         [](uint32_t) {
             // Bytes 10 and 11 are the embedded header's byte order mark. The mark now says
             // little-endian while the directory behind it is still written big-endian.
             std::string h = kNikon3Header;
             h[10] = h[11] = 'I';
             return Note(h, true, -10);
         }},
    };
    for (const Case& c : cases) {
        std::string written;
        // The lambda returns a copy of the string just assigned, so written keeps the exact bytes
        // for the comparison at the end.
        auto data = Load(BlockWithNote(c.setup, [&](uint32_t p) { return written = c.note(p); }));
        TExifSection* tags = nullptr;
        EXPECT_NO_THROW(tags = data->Sections(scMakerNote)) << c.name;
        ASSERT_NE(tags, nullptr) << c.name;
        // Damage may leave some tags readable, so the count is not fixed. If none is left, the
        // section has to say why, with leBadOffset as its sole error.
        if (tags->Count() == 0) {
            EXPECT_EQ(tags->LoadErrors(), TLoadErrors({leBadOffset})) << c.name;
        }
        // No tag may claim more data than the whole note has, whatever its entry says.
        for (const TExifTag* tag : *tags)
            EXPECT_LE(tag->DataSize(), static_cast<int64_t>(written.size())) << c.name;
        EXPECT_EQ(NoteBytes(*data), written) << c.name;
    }
}

TEST(MakerNotes, ClassificationWorksOnALoneSection) {
    // Recognising by make reads IFD0 through the section's owner.
    TExifData data;
    data[scMain].SetStringValue(271, "NIKON");
    // Four bytes without any signature, so nothing but the make can identify the note.
    TExifTag* tag = data[scExif].AddTag(37500, dtUndefined, 4);
    EXPECT_EQ(ClassifyMakerNote(*tag), &MakerNoteClassOf<TNikonType2MakerNote>);
    // The make is still "NIKON", but recognition by make needs the type UNDEFINED, so the changed
    // type alone makes the note headerless.
    tag->SetDataType(dtByte);
    EXPECT_EQ(ClassifyMakerNote(*tag), &MakerNoteClassOf<THeaderlessMakerNote>);
}

} // namespace
} // namespace lumbrel
