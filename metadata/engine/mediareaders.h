// The readers behind metadata/mediafile.h, one per family of files, and the
// stream they all read through: it charges every byte taken from the file
// to a budget, so that no file, however its structures lie, costs more than
// a few megabytes of reading.
#pragma once

#include "metadata/mediafile.h"

#include <cstdint>
#include <vector>

namespace lumbrel {

// Bytes one file may cost in reads (block fills of TBudgetStream).
constexpr int64_t kMediaReadBudget = 16 << 20;
// The largest metadata payload read into memory at once (an Exif item,
// a CR3 TIFF box, a HEIF item table, RAF's JPEG head).
constexpr int64_t kMaxMediaPayload = 4 << 20;

// A read-only view of a stream that reads through a small block cache and
// raises EReadError ("Read budget exhausted") once the blocks it filled
// pass the budget. Its size is the source's size when made.
class TBudgetStream : public TStream {
public:
    TBudgetStream(TStream& source, int64_t budget);
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return size_; }
    void SetSize(int64_t) override {}
    int64_t Spent() const { return spent_; }

private:
    static constexpr int64_t kBlock = 4096;
    TStream& source_;
    int64_t budget_;
    int64_t size_;
    int64_t position_ = 0;
    int64_t spent_ = 0;
    int64_t blockStart_ = -1;
    std::vector<uint8_t> block_;
};

// Reads exactly count bytes at pos, after checking that they lie inside the
// stream (EReadError otherwise). count is at most kMaxMediaPayload.
std::vector<uint8_t> ReadMediaBytes(TStream& stream, int64_t pos, int64_t count);

// The Exif fields of a TIFF structure at base: Make and Model from IFD0,
// the capture time from its Exif directory. With ifd0IsExif, IFD0 is itself
// the Exif directory (CR3's CMT2 box). Accepts the magic numbers of RW2
// (0x55) and ORF ("RO", "RS") besides 42. Fills what it finds into info;
// a malformed structure raises EInvalidTiffData.
void ReadTiffCaptureFields(TStream& stream, int64_t base, TMediaInfo& info, bool ifd0IsExif = false,
                           bool findPreview = false);
// The same fields from the JPEG at the stream's position.
void ReadJpegCaptureFields(TStream& stream, TMediaInfo& info);
// HEIF/AVIF, CR3 and video: walks the boxes.
void ReadIsoMediaFields(TStream& stream, TMediaInfo& info);
// RAF: the embedded JPEG named by the header.
void ReadRafFields(TStream& stream, TMediaInfo& info);

} // namespace lumbrel
