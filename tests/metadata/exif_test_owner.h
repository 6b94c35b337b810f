// A minimal section owner for tests: counts what the sections report.
#pragma once

#include "exiftags.h"

#include <map>
#include <memory>

namespace lumbrel::test {

// Changes reported while updateCount is above zero only set pending, and the outermost EndUpdate
// turns them into a single change. Outside a bracket each report counts at once. Tests read and
// set the public fields directly.
class TTestOwner : public TExifSectionOwner {
public:
    TTestOwner() {
        for (TSectionKind k : {scMain, scExif, scInterop, scGps, scThumbnail, scMakerNote})
            sections_[k] = std::make_unique<TExtendableExifSection>(this, k);
    }
    ~TTestOwner() override {
        // Free the sections before the counters they report to.
        sections_.clear();
    }
    void BeginUpdate() override { ++updateCount; }
    void EndUpdate() override {
        // Brackets nest, so only the call that brings the count back to zero may report. A bracket
        // without edits adds nothing.
        if (--updateCount == 0 && pending) {
            pending = false;
            ++changes;
        }
    }
    void Changed(TExifSection*) override {
        if (updateCount > 0)
            pending = true;
        else
            ++changes;
    }
    void ResetMakerNote() override { ++makerNoteResets; }
    bool EnforceASCII() const override { return enforceASCII; }
    bool AlwaysWritePreciseTimes() const override { return alwaysWritePreciseTimes; }
    TExifSection* Sections(TSectionKind kind) override {
        auto it = sections_.find(kind);
        return it == sections_.end() ? nullptr : it->second.get();
    }
    // The kind must be one of the six made in the constructor; for others Sections returns null,
    // which this would dereference.
    TExifSection& operator[](TSectionKind kind) { return *Sections(kind); }

    int updateCount = 0;
    bool pending = false;
    int changes = 0;
    int makerNoteResets = 0;
    bool enforceASCII = true;
    bool alwaysWritePreciseTimes = false;

private:
    std::map<TSectionKind, std::unique_ptr<TExifSection>> sections_;
};

} // namespace lumbrel::test
