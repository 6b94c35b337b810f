// The maker-note preview reader over any head: whatever the bytes, a preview
// it names lies inside the file it was told of and, inside the head, starts
// as a JPEG. The first 8 bytes give the file's size, the rest is the head.
#include "metadata/mediafile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

using namespace lumbrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    uint64_t told = 0;
    std::memcpy(&told, data, 8);
    const std::span<const uint8_t> head(data + 8, size - 8);
    // Often the head is the whole file; else any size up to 1 TB.
    const auto fileSize =
        static_cast<int64_t>(told % 2 == 0 ? head.size() : told % (int64_t{1} << 40));
    int64_t offset = 0, length = 0;
    if (!FindMakerNotePreview(head, fileSize, offset, length)) return 0;
    if (offset <= 0 || length <= 0 || offset > fileSize || length > fileSize - offset) std::abort();
    if (offset + 3 <= static_cast<int64_t>(head.size()) &&
        (head[static_cast<size_t>(offset)] != 0xFF ||
         head[static_cast<size_t>(offset) + 1] != 0xD8))
        std::abort();
    return 0;
}
