// The thumbnail helper: its messages (both parsers refuse what is
// malformed), the real helper on real HEIF files and movies, and a helper
// that crashes, hangs or answers nonsense, after which the next request
// works again.
#include "organizer/thumbhelper.h"

#include "organizer/thumbnails.h"
#include "platform/exceptions.h"
#include "support/test_support.h"
#include "thumbnailer/protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace lumbrel;
using ::testing::HasSubstr;
namespace fs = std::filesystem;
namespace tp = lumbrel::thumbproto;

namespace {

// Checks the message encoders and parsers on plain byte strings, then drives a helper process
// through Decode, and last goes through MakeMediaThumbnail, where a failed decode becomes a
// Problem text instead of an exception. Decoded pictures are judged by size and by the Hue of
// single pixels, failures by the text that ErrorOf takes from the exception. Pid() shows the
// process's life: positive while a helper serves, 0 once it has been dropped, and a new number
// after the next request. A TFault has to exist before the first Decode, because that call starts
// the process.
TThumbnailHelperOptions Options(int timeLimitMs = 15000) {
    return {LUMBREL_THUMBNAILER, timeLimitMs};
}

std::array<int, 3> Pixel(const TRgbImage& image, int x, int y) {
    // Three bytes to a pixel, rows from the top without padding: in a 64-wide image (32, 4) starts
    // at byte (4 x 64 + 32) x 3 = 864. The coordinates are not checked, so they must lie inside
    // the image.
    const size_t at =
        (static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 3;
    return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]};
}

// Mostly red, green or blue.
char Hue(const std::array<int, 3>& p) {
    // The gap between 80 and 150 absorbs the colour shifts of lossy coding; a blend of two colours
    // falls through to the question mark.
    if (p[0] > 150 && p[1] < 80 && p[2] < 80) return 'r';
    if (p[1] > 150 && p[0] < 80 && p[2] < 80) return 'g';
    if (p[2] > 150 && p[0] < 80 && p[1] < 80) return 'b';
    return '?';
}

// The helpers started while it lives fail as asked on the files whose path
// holds text.
class TFault {
public:
    // The text is an action and a part of a path, as in abort:broken. It travels in the
    // environment, which a child process receives when it is started.
    explicit TFault(const std::string& fault) {
        // The test's own thread alone runs here.
        setenv("LUMBREL_THUMBNAILER_FAULT", fault.c_str(), 1); // NOLINT(concurrency-mt-unsafe)
    }
    // Removes the variable altogether; a value set before the object was made does not come back.
    ~TFault() { unsetenv("LUMBREL_THUMBNAILER_FAULT"); } // NOLINT(concurrency-mt-unsafe)
    // A copy's destructor would clear the variable while the first object still counts on it.
    TFault(const TFault&) = delete;
    TFault& operator=(const TFault&) = delete;
};

// Asks for 160 pixels each time. Exceptions of other types pass through and fail the test.
std::string ErrorOf(TThumbnailHelper& helper, const std::string& path, THelperDecoder decoder) {
    try {
        helper.Decode(path, 160, decoder);
    } catch (const EInOutError& e) {
        return e.Message();
    }
    return "no error";
}

bool ProcessGone(pid_t pid) {
    // Signal 0 delivers nothing and just looks the process up. One that has died but has not been
    // waited for is still found, so ESRCH shows that it was reaped too.
    return kill(pid, 0) != 0 && errno == ESRCH;
}

// ------------------------------------------------------------- messages

TEST(ThumbnailMessages, ARequestAndARepliesGoThereAndBack) {
    const tp::TRequest request{"/media/tarjeta/DCIM/IMG_0001.HEIC", 256, tp::TDecoder::Movie};
    const std::vector<uint8_t> message = tp::EncodeRequest(request);
    // The length in front counts the body without its own bytes, which is why both sides of the
    // comparison leave out kLengthBytes.
    ASSERT_EQ(tp::MessageLength(message.data(), tp::kMaxRequestBytes),
              message.size() - tp::kLengthBytes);
    const tp::TRequest back =
        tp::ParseRequest(message.data() + tp::kLengthBytes, message.size() - tp::kLengthBytes);
    EXPECT_EQ(back.Path, request.Path);
    EXPECT_EQ(back.MaxSide, 256);
    EXPECT_EQ(back.Decoder, tp::TDecoder::Movie);

    tp::TReply picture;
    picture.Ok = true;
    picture.Width = 3;
    picture.Height = 2;
    picture.Orientation = 6;
    // 3 x 2 pixels of three bytes each: 18 values, all different, so a shifted or swapped byte
    // would show.
    picture.Pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    std::vector<uint8_t> reply = tp::EncodeReply(picture);
    // The 4 bytes skipped are the length. The last argument is the largest side allowed, here
    // exactly the picture's width.
    tp::TReply got = tp::ParseReply(reply.data() + 4, reply.size() - 4, 3);
    EXPECT_TRUE(got.Ok);
    EXPECT_EQ(got.Width, 3);
    EXPECT_EQ(got.Height, 2);
    EXPECT_EQ(got.Orientation, 6);
    EXPECT_EQ(got.Pixels, picture.Pixels);

    tp::TReply failure;
    failure.Failure = tp::TFailure::TooLarge;
    failure.Detail = std::string(2000, 'x'); // cut to the limit
    reply = tp::EncodeReply(failure);
    got = tp::ParseReply(reply.data() + 4, reply.size() - 4, 160);
    EXPECT_FALSE(got.Ok);
    EXPECT_EQ(got.Failure, tp::TFailure::TooLarge);
    // The encoder has to cut the text, since the parser refuses a detail one byte over this limit.
    EXPECT_EQ(got.Detail.size(), tp::kMaxDetailBytes);
}

std::string Le32(uint32_t v) {
    // Lowest byte first: 160 becomes A0 00 00 00. The list of characters keeps the zero bytes,
    // which a C string would end at.
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
            static_cast<char>(v >> 24)};
}

TEST(ThumbnailMessages, MalformedRepliesAreRefused) {
    // A whole reply of 16 bytes: status 0, width 2, height 1, orientation 1 and six bytes of
    // pixels. The explicit length keeps the NUL, and the orientation stands in a literal of its
    // own because the letters abcdef would otherwise be read as more digits of the \x escape.
    const std::string twoByOne = std::string("\0", 1) + Le32(2) + Le32(1) + "\x01" + "abcdef";
    ASSERT_NO_THROW(
        tp::ParseReply(reinterpret_cast<const uint8_t*>(twoByOne.data()), twoByOne.size(), 2));
    // Most cases change one thing in the good reply, and maxSide belongs to the case: the same
    // bytes pass with 2 and fail with 1. For the huge sides, 2^31 x 2^31 x 3 would come to 0 in 32
    // bits, which is just the number of pixel bytes that follow there.
    const struct {
        const char* what;
        std::string bytes;
        int maxSide;
    } cases[] = {
        {"empty", "", 160},
        {"status only", std::string("\0", 1), 160},
        {"unknown status", "\x07\x01", 160},
        {"unknown failure", std::string("\x01\x09", 2), 160},
        {"failure zero", std::string("\x01\0", 2), 160},
        {"detail too long", "\x01\x01" + std::string(tp::kMaxDetailBytes + 1, 'x'), 160},
        {"a pixel short", twoByOne.substr(0, twoByOne.size() - 1), 2},
        {"a pixel too many", twoByOne + "xyz", 2},
        {"wider than asked", twoByOne, 1},
        {"no width", std::string("\0", 1) + Le32(0) + Le32(1) + "\x01", 2},
        {"orientation 0",
         std::string("\0", 1) + Le32(2) + Le32(1) + std::string("\0", 1) + "abcdef", 2},
        {"orientation 9", std::string("\0", 1) + Le32(2) + Le32(1) + "\x09" + "abcdef", 2},
        // Width x height x 3 would wrap in 32 bits.
        {"huge sides", std::string("\0", 1) + Le32(0x80000000) + Le32(0x80000000) + "\x01", 1024},
    };
    for (const auto& c : cases)
        EXPECT_THROW(tp::ParseReply(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                    c.bytes.size(), c.maxSide),
                     EInOutError)
            << c.what;
    // A length beyond the largest reply of the size asked for.
    const std::string length = Le32(static_cast<uint32_t>(tp::MaxReplyBytes(160) + 1));
    // One byte over the limit is refused from the four length bytes alone; no body exists here.
    EXPECT_THROW(
        tp::MessageLength(reinterpret_cast<const uint8_t*>(length.data()), tp::MaxReplyBytes(160)),
        EInOutError);
    // A message without a body is refused as well. The temporary string lives until the call has
    // returned.
    EXPECT_THROW(tp::MessageLength(reinterpret_cast<const uint8_t*>(Le32(0).data()), 100),
                 EInOutError);
}

TEST(ThumbnailMessages, MalformedRequestsAreRefused) {
    // The body is the side in four bytes, one byte for the decoder, and then the path up to the
    // end of the message, with no terminator. The slash ends the \x escape before it. The two
    // limits are tried at one above the largest value allowed.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"no path", Le32(160) + "\x01"},
        {"side zero", Le32(0) + "\x01/a"},
        {"side too large", Le32(tp::kMaxSide + 1) + "\x01/a"},
        {"unknown decoder", Le32(160) + "\x03/a"},
        {"NUL in the path", Le32(160) + "\x01/a" + std::string("\0", 1) + "b"},
        {"path too long", Le32(160) + "\x01" + std::string(tp::kMaxPathBytes + 1, 'a')},
    };
    for (const auto& c : cases)
        EXPECT_THROW(
            tp::ParseRequest(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()),
            EInOutError)
            << c.what;
    // The sender keeps the same rules as the parser, so a bad path or side fails before it is
    // sent. The explicit 4 keeps the NUL and the b after it in the string.
    EXPECT_THROW(tp::EncodeRequest({std::string("/a\0b", 4), 160, tp::TDecoder::Heif}),
                 EInOutError);
    EXPECT_THROW(tp::EncodeRequest({"/a", 0, tp::TDecoder::Heif}), EInOutError);
}

// ------------------------------------------------------------- the helper

TEST(ThumbnailHelper, DecodesHeifAndAvifUpright) {
    TThumbnailHelper helper(Options());
    // 32 x 32, smaller than asked: kept as it is.
    for (const char* name : {"media/image.heic", "media/image.avif"}) {
        const TRgbImage image = helper.Decode(test::DataFile(name), 160, THelperDecoder::Heif);
        EXPECT_EQ(image.width, 32) << name;
        EXPECT_EQ(image.height, 32) << name;
        EXPECT_EQ(image.pixels.size(), size_t{32} * 32 * 3) << name;
    }
    // A phone's portrait picture, turned by its item's rotation: taller than
    // wide, fitted into the size.
    const TRgbImage phone =
        helper.Decode(test::DataFile("thumbnails/IMG_5195.HEIC"), 160, THelperDecoder::Heif);
    // The taller side is the one that has to meet the 160 asked for.
    EXPECT_EQ(phone.height, 160);
    EXPECT_LT(phone.width, phone.height);
    EXPECT_GT(phone.width, 100);
    // One helper served them all.
    EXPECT_GT(helper.Pid(), 0);
}

TEST(ThumbnailHelper, AHeifsOwnThumbnailIsUsedWhenItIsLargeEnough) {
    // A 256 x 192 picture, red above blue, with a 64 x 48 thumbnail item; the
    // picture's coded data is zeroed, so only the thumbnail decodes.
    const std::string path = test::DataFile("thumbnails/thumbnail-only.heic");
    TThumbnailHelper helper(Options());
    // 64 is an exact fit. 100 is more than the thumbnail has, yet it is still used, and it comes
    // back at 64 x 48 without being enlarged.
    for (const int side : {64, 100}) {
        const TRgbImage image = helper.Decode(path, side, THelperDecoder::Heif);
        ASSERT_EQ(image.width, 64) << side;
        ASSERT_EQ(image.height, 48) << side;
        // Rows 4 and 44 of 48 lie well inside the two halves, away from the edge where the colours
        // meet.
        EXPECT_EQ(Hue(Pixel(image, 32, 4)), 'r') << side;
        EXPECT_EQ(Hue(Pixel(image, 32, 44)), 'b') << side;
    }
    const TRgbImage smaller = helper.Decode(path, 32, THelperDecoder::Heif);
    EXPECT_EQ(smaller.width, 32);
    // Too small for 160: the picture itself, which is damaged.
    EXPECT_THAT(ErrorOf(helper, path, THelperDecoder::Heif), HasSubstr("dañado"));
}

TEST(ThumbnailHelper, AMoviesFrameComesFromAFewSecondsIn) {
    TThumbnailHelper helper(Options());
    // Red for 2 s, green for 3, blue for 5: the frame at 3 s is green.
    const TRgbImage frame =
        helper.Decode(test::DataFile("thumbnails/seconds.mp4"), 160, THelperDecoder::Movie);
    EXPECT_EQ(frame.width, 32);
    EXPECT_EQ(frame.height, 24);
    // The centre of the 32 x 24 frame. Red here would mean the first frame, blue one from the
    // second half.
    EXPECT_EQ(Hue(Pixel(frame, 16, 12)), 'g');
    // A movie shorter than that: a frame from a third in (its only one).
    const TRgbImage short_ =
        helper.Decode(test::DataFile("media/video.mp4"), 160, THelperDecoder::Movie);
    EXPECT_EQ(short_.width, 16);
    // Its display matrix turns it a quarter counter-clockwise: red on the
    // left becomes the bottom.
    const TRgbImage turned =
        helper.Decode(test::DataFile("thumbnails/turned.mov"), 160, THelperDecoder::Movie);
    // Asserted rather than expected, because the pixels read below must lie inside a 16 x 32
    // image.
    ASSERT_EQ(turned.width, 16);
    ASSERT_EQ(turned.height, 32);
    EXPECT_EQ(Hue(Pixel(turned, 8, 2)), 'b');
    EXPECT_EQ(Hue(Pixel(turned, 8, 29)), 'r');
    // Fitted into a smaller size.
    const TRgbImage small =
        helper.Decode(test::DataFile("thumbnails/seconds.mp4"), 8, THelperDecoder::Movie);
    // 32 x 24 divided by four, so the shape is kept.
    EXPECT_EQ(small.width, 8);
    EXPECT_EQ(small.height, 6);
}

int64_t BytesRead(pid_t pid) {
    // rchar counts the bytes that read calls returned, even when they came from the page cache, so
    // a file the test has just written is still counted in full. -1 means that the line is
    // missing.
    const std::string io = test::ReadFileBytes("/proc/" + std::to_string(pid) + "/io");
    const size_t at = io.find("rchar: ");
    return at == std::string::npos ? -1 : std::stoll(io.substr(at + 7));
}

TEST(ThumbnailHelper, AHugeMoviesFrameCostsAFewReads) {
    // The small movie's data in a 4 GB media box (its 64-bit size takes the
    // free box's place, so no sample moves), the header after it: a long
    // camera movie, on disk a few kilobytes (sparse).
    const std::string movie = test::ReadFileBytes(test::DataFile("thumbnails/seconds.mp4"));
    // These checks pin the layout that the offsets rely on: the free box starts at 28, the mdat
    // box at 36 and its data at 44.
    ASSERT_EQ(movie.substr(32, 4), "free");
    ASSERT_EQ(movie.substr(40, 4), "mdat");
    const size_t dataAt = 44, moovAt = 634;
    ASSERT_EQ(movie.substr(moovAt + 4, 4), "moov");
    constexpr uint64_t kHole = uint64_t{4} << 30;
    // The box's header of 16 bytes, the 590 bytes of data (634 - 44) and the hole. From its start
    // at 28 the box thus ends at 634 + 4 GB, exactly where the moov box is written.
    const uint64_t boxSize = 16 + (moovAt - dataAt) + kHole;
    // A size of 1 announces that the real size follows the type in 64 bits. 4 + 4 + 8 bytes fill
    // 28 to 43, so the data still starts at 44.
    std::string big = movie.substr(0, 28) + std::string("\0\0\0\1mdat", 8);
    // Highest byte first, as MP4 stores its numbers.
    for (int shift = 56; shift >= 0; shift -= 8)
        big += static_cast<char>(boxSize >> shift);
    big += movie.substr(dataAt, moovAt - dataAt);
    test::TempDir dir;
    const std::string path = dir / "MVI_0001.MP4";
    test::WriteFileBytes(path, big);
    {
        // Opened for reading as well, because writing alone would empty the file. The braces close
        // the stream, so everything is on file before the size is checked and the helper reads it.
        std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        // Seeking past the end and writing there leaves a hole, which takes no room on disk but
        // counts in the file's size.
        out.seekp(static_cast<std::streamoff>(big.size() + kHole));
        out << movie.substr(moovAt);
        ASSERT_TRUE(out.good());
    }
    ASSERT_GT(fs::file_size(path), kHole);
    TThumbnailHelper helper(Options());
    // Starts the helper, so that there is a Pid to measure and the reads of its start-up fall
    // before the first count.
    helper.Decode(test::DataFile("media/image.heic"), 160, THelperDecoder::Heif);
    const int64_t before = BytesRead(helper.Pid());
    ASSERT_GE(before, 0);
    const TRgbImage frame = helper.Decode(path, 160, THelperDecoder::Movie);
    EXPECT_EQ(Hue(Pixel(frame, 16, 12)), 'g');
    // 1 MB against a file of over 4 GB: reading through the media box to reach the header would go
    // far beyond it.
    EXPECT_LT(BytesRead(helper.Pid()) - before, int64_t{1} << 20);
}

TEST(ThumbnailHelper, DamagedFilesAreRefusedAndTheHelperGoesOn) {
    test::TempDir dir;
    const std::string heic = test::ReadFileBytes(test::DataFile("thumbnails/IMG_5195.HEIC"));
    const std::string movie = test::ReadFileBytes(test::DataFile("thumbnails/seconds.mp4"));
    test::WriteFileBytes(dir / "cut.heic", heic.substr(0, heic.size() / 3));
    // Its boxes kept, the coded pictures overwritten.
    std::string scrambled = heic;
    // The first 4096 bytes stay as they are. XOR with a value other than zero changes every byte
    // it touches, so each seventh one really differs.
    for (size_t i = 4096; i < scrambled.size(); i += 7)
        scrambled[i] = static_cast<char>(scrambled[i] ^ 0x5A);
    test::WriteFileBytes(dir / "scrambled.heic", scrambled);
    // The movie's header starts at byte 634, so this cut leaves none of it.
    test::WriteFileBytes(dir / "cut.mp4", movie.substr(0, 200));
    test::WriteFileBytes(dir / "nothing.mp4", std::string(64, '\0'));
    TThumbnailHelper helper(Options());
    // missing.heic is not written above: a file that cannot be opened has to end in one of the
    // same messages.
    for (const auto& [name, decoder] : {std::pair{"cut.heic", THelperDecoder::Heif},
                                        {"scrambled.heic", THelperDecoder::Heif},
                                        {"cut.mp4", THelperDecoder::Movie},
                                        {"nothing.mp4", THelperDecoder::Movie},
                                        {"missing.heic", THelperDecoder::Heif}}) {
        const std::string error = ErrorOf(helper, dir / name, decoder);
        EXPECT_NE(error, "no error") << name;
        // Which message appears depends on how far the decoder gets. The last one stands for a
        // helper that died on the file, which is allowed as long as the next request works.
        EXPECT_THAT(error, ::testing::AnyOf(HasSubstr("dañado"), HasSubstr("no se puede mostrar"),
                                            HasSubstr("se detuvo")))
            << name;
        // The next file is shown.
        EXPECT_EQ(
            helper.Decode(test::DataFile("media/image.heic"), 160, THelperDecoder::Heif).width, 32)
            << name;
    }
}

TEST(ThumbnailHelper, AHelperThatDiesOnAFileCostsThatFileOnly) {
    test::TempDir dir;
    // The copy is a good picture; its name alone brings on the fault.
    fs::copy_file(test::DataFile("media/image.heic"), dir / "broken.heic");
    const TFault fault("abort:broken");
    TThumbnailHelper helper(Options());
    EXPECT_EQ(helper.Decode(test::DataFile("media/image.heic"), 160, THelperDecoder::Heif).width,
              32);
    // Taken while the helper lives, since Pid() no longer gives it after the failure.
    const pid_t first = helper.Pid();
    EXPECT_EQ(ErrorOf(helper, dir / "broken.heic", THelperDecoder::Heif),
              "El decodificador se detuvo con este archivo; puede estar dañado");
    // Reaped, and started again for the next request.
    EXPECT_EQ(helper.Pid(), 0);
    EXPECT_TRUE(ProcessGone(first));
    EXPECT_EQ(helper.Decode(test::DataFile("media/image.avif"), 160, THelperDecoder::Heif).width,
              32);
    // The fault is still set for the new helper too, but the path of this request does not hold
    // its text.
    EXPECT_NE(helper.Pid(), first);
}

TEST(ThumbnailHelper, AHelperThatHangsIsKilledAtTheTimeLimit) {
    test::TempDir dir;
    fs::copy_file(test::DataFile("thumbnails/seconds.mp4"), dir / "stuck.mp4");
    const TFault fault("hang:stuck");
    // One second keeps the test short, and it is the number that the message has to name.
    TThumbnailHelper helper(Options(1000));
    EXPECT_EQ(ErrorOf(helper, dir / "stuck.mp4", THelperDecoder::Movie),
              "El decodificador tardó más de 1 s con este archivo; puede estar dañado");
    EXPECT_EQ(helper.Pid(), 0);
    // The same movie under its own name, which the fault does not match, so a fresh helper decodes
    // it.
    const TRgbImage next =
        helper.Decode(test::DataFile("thumbnails/seconds.mp4"), 160, THelperDecoder::Movie);
    EXPECT_EQ(Hue(Pixel(next, 1, 1)), 'g');
}

TEST(ThumbnailHelper, ShutdownEndsADecodeUnderWay) {
    test::TempDir dir;
    fs::copy_file(test::DataFile("media/image.heic"), dir / "stuck.heic");
    const TFault fault("hang:stuck");
    // A limit the test would notice: the shutdown, not the limit, ends it.
    TThumbnailHelpers helpers(Options(600000), 2);
    std::string error;
    std::thread worker([&] {
        // Caught inside the thread, because an exception that leaves a thread's function ends the
        // program.
        try {
            helpers.Decode(dir / "stuck.heic", 160, THelperDecoder::Heif);
            error = "no error";
        } catch (const EInOutError& e) {
            error = e.Message();
        }
    });
    // Give the request time to reach the helper; either way it ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    helpers.Shutdown();
    // The join comes before error is read: the worker writes it, and nothing else orders the two.
    worker.join();
    EXPECT_EQ(error, "El decodificador de miniaturas se ha cerrado");
    // Shutting down is final: a good file is refused afterwards instead of starting a new helper.
    EXPECT_THROW(helpers.Decode(test::DataFile("media/image.heic"), 160, THelperDecoder::Heif),
                 EInOutError);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(ThumbnailHelper, TheHelperHoldsOnlyItsSocketAndRunsWithinItsMemoryLimit) {
    test::TempDir dir;
    // A descriptor of the organizer's that a child would inherit.
    test::WriteFileBytes(dir / "open.txt", "x");
    // Opened without O_CLOEXEC, so it would pass through exec to the helper unless something
    // closes it.
    const int inherited = open((dir / "open.txt").c_str(), O_RDONLY);
    ASSERT_GE(inherited, 0);
    TThumbnailHelper helper(Options());
    helper.Decode(test::DataFile("media/image.heic"), 160, THelperDecoder::Heif);
    const std::string proc = "/proc/" + std::to_string(helper.Pid());
    std::set<std::string> fds;
    // Read while the descriptor is still open here and the helper is waiting for its next request.
    for (const auto& entry : fs::directory_iterator(proc + "/fd"))
        fds.insert(entry.path().filename().string());
    close(inherited);
    EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"}));
    // Requests and replies both use descriptor 0, so standard output is free to go to /dev/null.
    EXPECT_THAT(fs::read_symlink(proc + "/fd/0").string(), HasSubstr("socket:"));
    EXPECT_EQ(fs::read_symlink(proc + "/fd/1").string(), "/dev/null");
    const std::string limits = test::ReadFileBytes(proc + "/limits");
    EXPECT_THAT(limits, ::testing::ContainsRegex("Max core file size +0 +0"));
    // The sanitizers' shadow memory needs far more address space.
    if (!kSanitized) {
        // 1.5 GB (1.5 x 2^30), as the soft and the hard limit alike.
        EXPECT_THAT(limits, ::testing::ContainsRegex("Max address space +1610612736 +1610612736"));
    }
}

// A stand-in helper that answers with bytes of the test's choosing.
std::string FakeHelper(const test::TempDir& dir, const std::string& printfFormat) {
    std::string path = dir / "fake-helper";
    // Takes the four length bytes of the request, then answers on descriptor 0, the socket that
    // serves both ways. The reply stands inside a printf format, so its bytes are written as octal
    // escapes. With exec the sleep takes over the shell's process, so killing that one process
    // ends it.
    test::WriteFileBytes(path, "#!/bin/sh\nhead -c 4 >/dev/null\nprintf '" + printfFormat +
                                   "' >&0\nexec sleep 30\n");
    chmod(path.c_str(), 0755);
    return path;
}

TEST(ThumbnailHelper, ANonsenseReplyIsRefusedAndTheHelperReplaced) {
    test::TempDir dir;
    // The second reply is well formed up to its size: length 10, status 0, width 65535, height 1,
    // orientation 1. The third has length 2 and status 9.
    const struct {
        const char* what;
        const char* reply;
    } cases[] = {
        {"a length of 4 GB", "\\377\\377\\377\\377"},
        {"wider than asked",
         "\\012\\000\\000\\000\\000\\377\\377\\000\\000\\001\\000\\000\\000\\001"},
        {"an unknown status", "\\002\\000\\000\\000\\011\\000"},
    };
    for (const auto& c : cases) {
        // The limit of 10 s is shorter than the script's sleep of 30, so a reply that went
        // unrefused would show up as the time limit's message.
        TThumbnailHelper helper({FakeHelper(dir, c.reply), 10000});
        EXPECT_EQ(ErrorOf(helper, test::DataFile("media/image.heic"), THelperDecoder::Heif),
                  "El decodificador respondió con datos no válidos")
            << c.what;
        // Killed at once, not left to its sleep.
        EXPECT_EQ(helper.Pid(), 0) << c.what;
    }
}

TEST(ThumbnailHelper, AMissingProgramIsAClearError) {
    test::TempDir dir;
    TThumbnailHelper helper({dir / "not-there", 1000});
    EXPECT_THAT(ErrorOf(helper, test::DataFile("media/image.heic"), THelperDecoder::Heif),
                HasSubstr("No se pudo iniciar el decodificador de miniaturas"));
    // With no program named there is nothing to start, and Available() tells so without a decode
    // having to fail.
    EXPECT_FALSE(TThumbnailHelpers({"", 1000}, 1).Available());
}

// ------------------------------------------------------------- thumbnails

TEST(ThumbnailHelper, HeifFilesAndMoviesGetTheirPictureWithTheirBadge) {
    test::TempDir dir;
    const std::string heic = test::ReadFileBytes(test::DataFile("thumbnails/IMG_5195.HEIC"));
    // Half of the file: enough is left for the badge and the time, not for the picture.
    test::WriteFileBytes(dir / "IMG_0002.HEIC", heic.substr(0, heic.size() / 2));
    TThumbnailHelpers helpers(Options(), 1);
    const TThumbnail phone =
        MakeMediaThumbnail(test::DataFile("thumbnails/IMG_5195.HEIC"), 160, &helpers);
    EXPECT_EQ(phone.Badge, "HEIC");
    EXPECT_EQ(phone.Image.height, 160);
    EXPECT_TRUE(phone.Problem.empty());
    const TThumbnail movie =
        MakeMediaThumbnail(test::DataFile("thumbnails/seconds.mp4"), 160, &helpers);
    // 2 + 3 + 5 seconds of colour make the 0:10.
    EXPECT_EQ(movie.Badge, "V\u00cdDEO 0:10");
    EXPECT_EQ(movie.Image.width, 32);
    // Damaged: still its badge and time, with the reason.
    const TThumbnail damaged = MakeMediaThumbnail(dir / "IMG_0002.HEIC", 160, &helpers);
    EXPECT_EQ(damaged.Badge, "HEIC");
    // A width of 0 stands for no picture; Problem then tells a failed decode from one that was not
    // tried.
    EXPECT_EQ(damaged.Image.width, 0);
    EXPECT_FALSE(damaged.Problem.empty());
    EXPECT_GT(damaged.Capture, 0);
    // Without a helper: the badge and time alone, no problem.
    const TThumbnail alone = MakeMediaThumbnail(test::DataFile("thumbnails/IMG_5195.HEIC"), 160);
    EXPECT_EQ(alone.Image.width, 0);
    EXPECT_TRUE(alone.Problem.empty());
}

} // namespace
