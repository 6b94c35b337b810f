// Typed tag access over tags built from any bytes: the text form of every
// tag, the typed reads, and the text written back where it converts exactly.
#include "exiftags.h"
#include "platform/exceptions.h"
#include "tagaccess.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

using namespace lumbrel;

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "tag access: %s\n", what);
    std::abort();
}

class TFuzzOwner : public TExifSectionOwner {
public:
    explicit TFuzzOwner(bool enforceASCII) : enforceASCII_(enforceASCII) {
        for (TSectionKind k : {scMain, scExif})
            sections_[k] = std::make_unique<TExtendableExifSection>(this, k);
    }
    ~TFuzzOwner() override { sections_.clear(); }
    void BeginUpdate() override {}
    void EndUpdate() override {}
    void Changed(TExifSection*) override {}
    void ResetMakerNote() override {}
    bool EnforceASCII() const override { return enforceASCII_; }
    bool AlwaysWritePreciseTimes() const override { return true; }
    TExifSection* Sections(TSectionKind kind) override {
        auto it = sections_.find(kind);
        return it == sections_.end() ? nullptr : it->second.get();
    }

private:
    bool enforceASCII_;
    std::map<TSectionKind, std::unique_ptr<TExifSection>> sections_;
};

// Hands out the fuzz bytes front to back; zeros once they run out.
struct TInput {
    const uint8_t* p;
    size_t left;
    uint8_t Byte() {
        if (left == 0) return 0;
        --left;
        return *p++;
    }
    uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
};

// Whether text -> value -> text gives the text back for this type.
bool TextConvertsExactly(TTagDataType type) {
    return type != dtFloat && type != dtDouble;
}

void ExerciseTag(TExifSection& section, TExifTag& tag, int index) {
    const uint16_t id = tag.ID();
    uint8_t b;
    uint16_t w;
    TOptionalLong l;
    std::string s;
    std::u16string ws;
    section.TryGetByteValue(id, index, b);
    section.TryGetWordValue(id, index, w);
    section.TryGetLongValue(id, index, l);
    section.GetFractionValue(id, index);
    section.TryGetStringValue(id, s);
    section.TryGetWideStringValue(id, ws);
    section.GetDateTimeValue(id, 37521);

    const std::string text = tag.AsString();
    try {
        tag.SetAsString(text);
    } catch (const ENotOnlyASCIIError&) {
        return;
    } catch (const EConvertError&) {
        if (TextConvertsExactly(tag.DataType())) Fail("own text does not convert back");
        return;
    } catch (const ERangeError&) {
        if (TextConvertsExactly(tag.DataType())) Fail("own text out of range");
        return;
    }
    if (!TextConvertsExactly(tag.DataType())) return;
    // Dropping the cached text makes the tag compute it from the new bytes.
    tag.Changed(tcData);
    if (tag.AsString() != text) Fail("text differs after writing it back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TInput in{data, size};
    TFuzzOwner owner((in.Byte() & 1) != 0);
    TExifSection& main = *owner.Sections(scMain);
    TExifSection& exif = *owner.Sections(scExif);
    // Up to 8 tags: ID, type, count, then as many value bytes as remain (a
    // reader never makes a tag larger than its block).
    for (int n = 0; n < 8 && in.left > 0; ++n) {
        const uint16_t id = in.Word();
        const auto type = static_cast<TTagDataType>(1 + in.Byte() % 13);
        const int elem = TagDataTypeSize(type);
        const int32_t count =
            static_cast<int32_t>(std::min<size_t>(in.Word(), in.left / static_cast<size_t>(elem)));
        TExifSection& section = (n & 1) ? exif : main;
        TExifTag* tag = section.LoadTag(id, type, count, 0);
        if (tag->DataSize() > 0)
            std::memcpy(tag->MutableData(), in.p, static_cast<size_t>(tag->DataSize()));
        in.p += tag->DataSize();
        in.left -= static_cast<size_t>(tag->DataSize());
    }
    main.SortTags();
    exif.SortTags();

    const int index = static_cast<int8_t>(in.Byte());
    for (TExifSection* section : {&main, &exif})
        for (TExifTag* tag : *section)
            ExerciseTag(*section, *tag, index);

    // Typed writes at a small index next to what was read.
    try {
        main.SetByteValue(in.Word(), in.Byte() % 16, in.Byte());
        main.SetWordValue(in.Word(), in.Byte() % 16, in.Word());
        main.SetLongWordValue(in.Word(), in.Byte() % 16, in.Word());
        main.SetFractionValue(in.Word(), in.Byte() % 16, TExifFraction{in.Byte(), in.Byte()});
        const uint16_t id = in.Word();
        const std::string text(reinterpret_cast<const char*>(in.p), in.left);
        main.SetStringValue(id, text);
        if (main.GetStringValue(id) != text.substr(0, text.find('\0')))
            Fail("string differs after writing it");
    } catch (const EExifException&) {
    } catch (const ERangeError&) {
    }
    return 0;
}
