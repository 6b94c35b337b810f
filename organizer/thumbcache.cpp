/*
 * Keeps thumbnails as PNG files in the shared cache folder and gives them back while they still
 * match the picture's file. Both directions start alike: the path becomes a URI, the MD5 of that
 * names the PNG, and stat gives the source's modification time and size. Find reads the PNG into
 * memory, decodes it and compares its text chunks with those values, so a stale or foreign file is
 * simply a miss. Store encodes into memory, writes a temporary file and renames it. Since libpng
 * errors jump out of DecodePng and EncodePng, their buffers live in structs owned by the callers.
 */
#include "organizer/thumbcache.h"

#include "platform/md5.h"
#include "platform/streams.h"

#include <png.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lumbrel {
namespace {

// The first three keys tie a cached PNG to its source file. Store writes under the same names that
// KeepText looks for, so after renaming a key the PNGs already stored become misses or lose that
// value.
constexpr char kUriKey[] = "Thumb::URI";
constexpr char kMTimeKey[] = "Thumb::MTime";
constexpr char kSizeKey[] = "Thumb::Size";
constexpr char kCaptureKey[] = "X-Lumbrel::Capture";
constexpr char kBadgeKey[] = "X-Lumbrel::Badge";
constexpr char kFromExifKey[] = "X-Lumbrel::FromExif";

// Kept unescaped in a path, as GLib's file-name-to-URI conversion keeps them.
bool PathSafe(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also matches the terminating zero of its list, so the second test keeps a zero byte
    // from passing as safe.
    return std::strchr("!$&'()*+,-./:;=@_~", c) != nullptr && c != 0;
}

// What a PNG gives back: its pixels (RGB) and its text chunks.
struct TPngRead {
    // Borrowed: the bytes must outlive the decoding. At counts those already handed to libpng and
    // stays at or below Size.
    const uint8_t* Data = nullptr;
    size_t Size = 0;
    size_t At = 0;
    // Limit for width and for height, to be set before DecodePng.
    int MaxSide = 0;
    TRgbImage Image;
    // Pointers into Image.pixels, valid until that vector is resized.
    std::vector<png_bytep> Rows;
    std::string Uri, MTime, FileSize, Capture, Badge, FromExif;
};

void ReadFromMemory(png_structp png, png_bytep out, size_t count) {
    auto* in = static_cast<TPngRead*>(png_get_io_ptr(png));
    // Comparing with what is left, rather than adding count to At, cannot overflow. png_error does
    // not return, so a short input never reaches the copy.
    if (count > in->Size - in->At) png_error(png, "truncated");
    std::memcpy(out, in->Data + in->At, count);
    in->At += count;
}

// A damaged cached file is expected now and then: no word on stderr.
void Silent(png_structp /*png*/, png_const_charp /*message*/) {}
// libpng requires that an error handler not return. The jump lands in the setjmp branch of
// DecodePng or EncodePng, which frees the libpng structs and returns false.
[[noreturn]] void Fail(png_structp png, png_const_charp /*message*/) {
    png_longjmp(png, 1);
}

// Copies the values out, because the chunks belong to info and go with it. Other keys are ignored,
// and of two chunks with the same key the later one wins.
void KeepText(TPngRead& in, png_structp png, png_infop info) {
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    for (int i = 0; i < count; ++i) {
        const std::string_view key = texts[i].key;
        // libpng gives the length of an international chunk (compression above 0) in itxt_length
        // and that of the plain kinds in text_length.
        const size_t length =
            texts[i].compression > 0 ? texts[i].itxt_length : texts[i].text_length;
        std::string value(texts[i].text ? texts[i].text : "", texts[i].text ? length : 0);
        if (key == kUriKey)
            in.Uri = std::move(value);
        else if (key == kMTimeKey)
            in.MTime = std::move(value);
        else if (key == kSizeKey)
            in.FileSize = std::move(value);
        else if (key == kCaptureKey)
            in.Capture = std::move(value);
        else if (key == kBadgeKey)
            in.Badge = std::move(value);
        else if (key == kFromExifKey)
            in.FromExif = std::move(value);
    }
}

// libpng reports errors by longjmp: nothing here owns what it would skip.
bool DecodePng(TPngRead& in) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Silent);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // Errors raised by the calls below come back here with a nonzero value. Both structs exist by
    // now, so both are freed; the pixels and rows belong to the caller's TPngRead.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &in, ReadFromMemory);
    // A header with larger sides fails before the pixels are allocated. With MaxSide 256 they take
    // at most 256 * 256 * 3 = 196608 bytes.
    png_set_user_limits(png, static_cast<png_uint_32>(in.MaxSide),
                        static_cast<png_uint_32>(in.MaxSide));
    // Limits the memory for a single chunk to 1 MiB, so a compressed text cannot unpack without
    // bound.
    png_set_chunk_malloc_max(png, 1 << 20);
    png_read_info(png, info);
    // These settings turn palette, grey, 16-bit and transparent images into 8-bit RGB. They must
    // come before png_read_update_info, which works out the row size tested below.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    // The row pointers are spaced width * 3 bytes apart, 384 for a width of 128; longer rows from
    // libpng would run over the next row and past the end of the buffer.
    if (width == 0 || height == 0 || png_get_rowbytes(png, info) != size_t{width} * 3)
        png_error(png, "unexpected layout");
    in.Image.width = static_cast<int>(width);
    in.Image.height = static_cast<int>(height);
    in.Image.pixels.resize(size_t{width} * height * 3);
    in.Rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        in.Rows[y] = in.Image.pixels.data() + size_t{y} * width * 3;
    png_read_image(png, in.Rows.data());
    // Text chunks may also follow the pixels, so the file is read to its end before KeepText
    // collects them.
    png_read_end(png, info);
    KeepText(in, png, info);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Image and the pointers inside Rows and Texts are borrowed and must stay valid until EncodePng
// returns; Bytes receives the finished PNG.
struct TPngWrite {
    const TRgbImage* Image = nullptr;
    std::vector<png_bytep> Rows;
    std::vector<png_text> Texts;
    std::vector<uint8_t> Bytes;
};

void WriteToMemory(png_structp png, png_bytep data, size_t count) {
    auto* out = static_cast<TPngWrite*>(png_get_io_ptr(png));
    out->Bytes.insert(out->Bytes.end(), data, data + count);
}

// Given explicitly because libpng, when handed no flush function, uses its default one, which
// takes the io pointer for a FILE.
void FlushNothing(png_structp /*png*/) {}

bool EncodePng(TPngWrite& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Silent);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // After an error Bytes may hold the beginning of a PNG; the false result tells Store to drop
    // it.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, WriteToMemory, FlushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(out.Image->width),
                 static_cast<png_uint_32>(out.Image->height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Set before png_write_info, so the texts come ahead of the pixels and a reader can check them
    // without decoding the image.
    png_set_text(png, info, out.Texts.data(), static_cast<int>(out.Texts.size()));
    png_write_info(png, info);
    png_write_image(png, out.Rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Gives the whole file or false. An empty file and one above the size limit are refused before
// memory is taken for them.
bool ReadBounded(const std::string& path, std::vector<uint8_t>& bytes) {
    const TRegularFileOpen file = OpenRegularFile(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (file.Fd < 0) return false;
    const int fd = file.Fd;
    const struct stat& st = file.Stat;
    bool ok = st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= kMaxCachedThumbnailBytes;
    if (ok) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        // read may return less than was asked. A return of 0 here means the file shrank after its
        // size was taken, which leaves done short and the result false.
        while (done < bytes.size()) {
            const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ok = done == bytes.size();
    }
    close(fd);
    return ok;
}

// Makes the folder and those above it, each private when it is new.
bool MakeFolders(const std::string& folder) {
    std::error_code ec;
    const std::filesystem::path path(folder);
    if (std::filesystem::is_directory(path, ec)) return true;
    // The root folder is its own parent, and a relative name may have none; both end the
    // recursion.
    if (path.has_parent_path() && path.parent_path() != path &&
        !MakeFolders(path.parent_path().string()))
        return false;
    // Another program may create the folder between the test above and this call, so EEXIST counts
    // as success.
    return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Repeats until all bytes are written, as write may take only a part. On false the file is
// incomplete, and the caller removes it.
bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The file's modification time in whole seconds and its size.
bool FileState(const std::string& path, int64_t& seconds, int64_t& size) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    seconds = st.st_mtim.tv_sec;
    size = st.st_size;
    return true;
}

} // namespace

std::string FileUri(const std::string& path) {
    std::error_code ec;
    std::string absolute = std::filesystem::absolute(path, ec).lexically_normal().string();
    if (ec) absolute = path;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char ch : absolute) {
        // Unsigned, or bytes above 127 could give a negative index below. 0xC3 splits into 12 and
        // 3 and is written as %C3.
        const auto c = static_cast<unsigned char>(ch);
        if (PathSafe(c)) {
            uri += ch;
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

std::string TSharedThumbnails::DefaultRoot() {
    // Read afresh, as a test that sets them expects; the programs change
    // their environment only at their single-threaded start.
    const char* cache = std::getenv("XDG_CACHE_HOME"); // NOLINT(concurrency-mt-unsafe)
    // A relative value is passed over, as it would move the cache with the current folder.
    if (cache && cache[0] == '/') return std::string(cache) + "/thumbnails";
    const char* home = std::getenv("HOME"); // NOLINT(concurrency-mt-unsafe)
    if (home && home[0] == '/') return std::string(home) + "/.cache/thumbnails";
    // With an empty root PathFor returns an empty path, on which Find and Store give up.
    return {};
}

// Rounds up to the next kept size: 100 gives 128, 200 gives 256, 300 gives 0.
int TSharedThumbnails::CachedSide(int maxSide) {
    if (maxSide <= 0) return 0;
    if (maxSide <= 128) return 128;
    if (maxSide <= 256) return 256;
    return 0;
}

std::string TSharedThumbnails::PathFor(const std::string& uri, int maxSide) const {
    const int side = CachedSide(maxSide);
    if (side == 0 || root_.empty()) return {};
    // The name depends on the URI and the side, not on the file's time, so a changed picture gets
    // the same name and Store replaces the old copy.
    return root_ + (side == 128 ? "/normal/" : "/large/") + Md5Hex(uri) + ".png";
}

std::optional<TThumbnail> TSharedThumbnails::Find(const std::string& path, int maxSide) const {
    const std::string uri = FileUri(path);
    const std::string file = PathFor(uri, maxSide);
    int64_t mtime = 0, size = 0;
    if (file.empty() || !FileState(path, mtime, size)) return std::nullopt;
    std::vector<uint8_t> bytes;
    if (!ReadBounded(file, bytes)) return std::nullopt;
    TPngRead in;
    in.Data = bytes.data();
    in.Size = bytes.size();
    // The limit is the folder's side and not maxSide: for 100 a PNG of 128 pixels is accepted and
    // scaled down at the end.
    in.MaxSide = CachedSide(maxSide);
    try {
        if (!DecodePng(in)) return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    // The size is optional in the cache's format; when there, it catches a
    // file rewritten within the same second.
    if (in.Uri != uri || in.MTime != std::to_string(mtime) ||
        (!in.FileSize.empty() && in.FileSize != std::to_string(size)) || in.Capture.empty())
        return std::nullopt;
    TThumbnail thumbnail;
    const char* end = in.Capture.data() + in.Capture.size();
    const auto parsed = std::from_chars(in.Capture.data(), end, thumbnail.Capture);
    // The number must fill the whole text: "12x" stops at the x and counts as a miss.
    if (parsed.ec != std::errc() || parsed.ptr != end) return std::nullopt;
    // A missing badge does not reject the thumbnail; it is just empty.
    thumbnail.Badge = std::move(in.Badge);
    thumbnail.FromExif = in.FromExif == "1";
    thumbnail.Image = FitImage(in.Image, maxSide);
    return thumbnail;
}

void TSharedThumbnails::Store(const std::string& path, int maxSide,
                              const TThumbnail& thumbnail) const noexcept {
    try {
        const int side = CachedSide(maxSide);
        const TRgbImage& image = thumbnail.Image;
        // EncodePng reads the rows by width and height alone, so the buffer must hold exactly that
        // much: 128 by 96 needs 36864 bytes.
        if (side == 0 || image.width <= 0 || image.height <= 0 ||
            std::max(image.width, image.height) > side ||
            image.pixels.size() != size_t{static_cast<unsigned>(image.width)} *
                                       static_cast<unsigned>(image.height) * 3)
            return;
        const std::string uri = FileUri(path);
        const std::string file = PathFor(uri, maxSide);
        int64_t mtime = 0, size = 0;
        if (file.empty() || !FileState(path, mtime, size)) return;

        std::string mtimeText = std::to_string(mtime);
        std::string sizeText = std::to_string(size);
        std::array<char, 32> capture{};
        const auto printed =
            std::to_chars(capture.data(), capture.data() + capture.size() - 1, thumbnail.Capture);
        if (printed.ec != std::errc()) return;
        // to_chars adds no terminating zero, which libpng expects of a text; the string supplies
        // it.
        std::string captureText(capture.data(), printed.ptr);
        std::string software = "Lumbrel";
        std::string fromExif = thumbnail.FromExif ? "1" : "0";
        std::string badge = thumbnail.Badge;
        std::string uriText = uri;
        // keys and values go by the same index, and the badge must stay last, because the loop
        // picks its chunk type by position. The png_text entries point into these strings, so they
        // have to live until EncodePng returns.
        std::string keys[] = {kUriKey,     kMTimeKey,    kSizeKey, "Software",
                              kCaptureKey, kFromExifKey, kBadgeKey};
        std::string* values[] = {&uriText,     &mtimeText, &sizeText, &software,
                                 &captureText, &fromExif,  &badge};

        TPngWrite out;
        out.Image = &image;
        for (size_t i = 0; i < std::size(keys); ++i) {
            png_text text{};
            // The badge may hold non-Latin-1 letters ("VÍDEO"): an
            // international text chunk, UTF-8.
            text.compression =
                i + 1 == std::size(keys) ? PNG_ITXT_COMPRESSION_NONE : PNG_TEXT_COMPRESSION_NONE;
            text.key = keys[i].data();
            text.text = values[i]->data();
            text.text_length = values[i]->size();
            out.Texts.push_back(text);
        }
        // libpng's row type is not const, hence the cast; encoding only reads the pixels.
        out.Rows.resize(static_cast<size_t>(image.height));
        for (size_t y = 0; y < out.Rows.size(); ++y)
            out.Rows[y] = const_cast<png_bytep>(image.pixels.data()) +
                          y * static_cast<size_t>(image.width) * 3;
        if (!EncodePng(out)) return;

        const std::string folder = std::filesystem::path(file).parent_path().string();
        if (!MakeFolders(folder)) return;
        static std::atomic<unsigned> counter{0};
        // Process id and counter keep programs and threads from sharing a temporary name, as in
        // "x.png.4711.0.tmp". It lies beside the target because rename replaces a file at once
        // only within one file system.
        const std::string temporary = file + "." + std::to_string(getpid()) + "." +
                                      std::to_string(counter.fetch_add(1)) + ".tmp";
        const int fd =
            open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return;
        const bool written = WriteAll(fd, out.Bytes);
        // The order matters: close runs even after a failed write, and rename only once both
        // succeeded, so readers don't meet a partial PNG under the final name.
        if (close(fd) != 0 || !written || rename(temporary.c_str(), file.c_str()) != 0)
            unlink(temporary.c_str());
    } catch (...) {
        // Out of memory or a path the library refuses: no cached copy.
    }
}

} // namespace lumbrel
