// The desktop's shared thumbnail cache: names, validity, damaged and stale
// entries, and a cache that cannot be written.
#include "organizer/thumbcache.h"

#include "platform/jpegimage.h"
#include "support/folder_helpers.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace lumbrel;
namespace fs = std::filesystem;

namespace {

// Works by contrast of colour: the picture on disk is red and the thumbnail planted in the cache
// is blue, so the colour that comes back tells whether it was decoded or read from the cache.
// RedPicture and BlueThumbnail build the two from Solid, and IsRed tells them apart.
// MakeThroughQueue runs the path a program would take, with an empty session cache so that just
// the shared one can answer, while Store, Find and PathFor reach the shared cache directly. Each
// test that touches files keeps them in its own temporary folder.
TRgbImage Solid(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    TRgbImage image{width, height, {}};
    for (int i = 0; i < width * height; ++i)
        image.pixels.insert(image.pixels.end(), {r, g, b});
    return image;
}

// A plain JPEG (no Exif thumbnail: a full decode), red.
std::string RedPicture(const test::TempDir& dir, const std::string& name) {
    std::string path = dir / name;
    // 600 x 400 is larger than any size asked for below, so the picture has to be scaled down and
    // its 3:2 shape gives known heights.
    const std::vector<uint8_t> jpeg = EncodeJpeg(Solid(600, 400, 220, 10, 10), 90);
    test::WriteFileBytes(path, std::string(jpeg.begin(), jpeg.end()));
    return path;
}

// Judges the first pixel alone, which is enough for a picture of one colour. The limits leave room
// for JPEG loss around 220, 10, 10; an empty image counts as not red.
bool IsRed(const TRgbImage& image) {
    return !image.pixels.empty() && image.pixels[0] > 180 && image.pixels[1] < 60;
}

// A thumbnail the cache could never have made from the red picture.
TThumbnail BlueThumbnail() {
    TThumbnail t;
    // 256 x 170, whereas a decode of the 600 x 400 picture gives 256 x 171.
    t.Image = Solid(256, 170, 10, 10, 220);
    // A quarter is exact in binary, so the value can be compared for equality after a trip through
    // the file.
    t.Capture = 39'000.25;
    t.Badge = "VÍDEO 0:12";
    t.FromExif = true;
    return t;
}

// Runs one queue over a path with a fresh session cache.
TThumbnailResult MakeThroughQueue(const std::string& path, const TSharedThumbnails& shared) {
    // The queue's callback refers to these locals. They are declared before the queue and so
    // destroyed after it, while the lock taken further down is released before the queue goes.
    TThumbnailCache session;
    std::mutex m;
    std::condition_variable done;
    std::optional<TThumbnailResult> got;
    TThumbnailQueue queue(
        session, 160,
        [&](TThumbnailResult&& r) {
            // The result is written under the same mutex that the waiting side holds while it
            // looks at it.
            const std::lock_guard<std::mutex> lock(m);
            got = std::move(r);
            done.notify_all();
        },
        1, &shared);
    queue.Start({path});
    std::unique_lock<std::mutex> lock(m);
    // The predicate also covers a result that arrived before the wait began. On a timeout the
    // expectation fails but the function goes on and returns an empty result, so callers check
    // Thumbnail before they use it.
    EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(20), [&] { return got.has_value(); }));
    return got ? *got : TThumbnailResult{};
}

void SetModified(const std::string& path, time_t seconds) {
    // Access and modification time, both on a whole second, so that two calls with the same number
    // give equal times.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

} // namespace

TEST(SharedThumbnails, NamesAFileByTheMd5OfItsUri) {
    // The slashes stay as they are; the space becomes %20, the # becomes %23, and ñ is escaped as
    // its two UTF-8 bytes, C3 B1.
    EXPECT_EQ(FileUri("/tmp/Fotos de verano/niña#1.jpg"),
              "file:///tmp/Fotos%20de%20verano/ni%C3%B1a%231.jpg");
    const TSharedThumbnails shared("/c/thumbnails");
    // printf %s file:///home/jens/photos/me.png | md5sum
    EXPECT_EQ(shared.PathFor("file:///home/jens/photos/me.png", 160),
              "/c/thumbnails/large/c6ee772d9e49320e97ec29a7eb5b1697.png");
    // The size picks the folder and leaves the name alone: 128 still fits normal, 160 needs large.
    EXPECT_EQ(shared.PathFor("file:///home/jens/photos/me.png", 128),
              "/c/thumbnails/normal/c6ee772d9e49320e97ec29a7eb5b1697.png");
    // One pixel more than the large folder holds, so there is no path at all.
    EXPECT_EQ(shared.PathFor("file:///home/jens/photos/me.png", 257), "");
}

TEST(SharedThumbnails, TheDefaultFolderFollowsXdgCacheHome) {
    {
        test::TEnvVar cache("XDG_CACHE_HOME", "/x/cache");
        EXPECT_EQ(TSharedThumbnails::DefaultRoot(), "/x/cache/thumbnails");
    }
    // A relative XDG_CACHE_HOME is passed over and the folder under HOME is used instead.
    test::TEnvVar relative("XDG_CACHE_HOME", "relative");
    test::TEnvVar home("HOME", "/home/ana");
    EXPECT_EQ(TSharedThumbnails::DefaultRoot(), "/home/ana/.cache/thumbnails");
}

TEST(SharedThumbnails, AMadeThumbnailIsKeptPrivatelyAndReadBackFirst) {
    test::TempDir dir;
    const std::string picture = RedPicture(dir, "rojo.jpg");
    // Neither cache nor thumbnails exists yet, so storing has to make the whole chain of folders.
    const TSharedThumbnails shared(dir / "cache/thumbnails");
    const std::string file = shared.PathFor(FileUri(picture), 160);

    const TThumbnailResult made = MakeThroughQueue(picture, shared);
    ASSERT_TRUE(made.Thumbnail) << made.Error;
    EXPECT_EQ(made.Thumbnail->Image.width, 160);
    EXPECT_TRUE(IsRed(made.Thumbnail->Image));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir / "cache/thumbnails/large").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string png = test::ReadFileBytes(file);
    // The keys and the address are looked for in the raw bytes, which works because they stand
    // uncompressed in the PNG.
    EXPECT_NE(png.find("Thumb::URI"), std::string::npos);
    EXPECT_NE(png.find(FileUri(picture)), std::string::npos);
    EXPECT_NE(png.find("Thumb::MTime"), std::string::npos);
    // 256 and 160 share the large folder, so this finds the file made for the request of 160.
    const auto kept = shared.Find(picture, 256);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->Image.width, 256); // kept at the large folder's size
    // 400 x 256 / 600 = 170.67, rounded to 171.
    EXPECT_EQ(kept->Image.height, 171);
    EXPECT_NEAR(kept->Capture, made.Thumbnail->Capture, 1e-9);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(file).parent_path()),
                            fs::directory_iterator()),
              1);

    // A kept thumbnail is taken as it is: nothing is decoded.
    shared.Store(picture, 160, BlueThumbnail());
    const TThumbnailResult again = MakeThroughQueue(picture, shared);
    ASSERT_TRUE(again.Thumbnail);
    EXPECT_FALSE(IsRed(again.Thumbnail->Image));
    // The stored image is 256 wide; the queue still hands it out at the size it was created with.
    EXPECT_EQ(again.Thumbnail->Image.width, 160);
    EXPECT_EQ(again.Thumbnail->Badge, "VÍDEO 0:12");
    EXPECT_DOUBLE_EQ(again.Thumbnail->Capture, 39'000.25);
    EXPECT_TRUE(again.Thumbnail->FromExif);
}

TEST(SharedThumbnails, AStaleThumbnailIsMadeAgainAndReplaced) {
    test::TempDir dir;
    const std::string picture = RedPicture(dir, "rojo.jpg");
    const TSharedThumbnails shared(dir / "thumbnails");
    // A fixed time before storing, so the next change is one second exactly and does not hang on
    // the clock.
    SetModified(picture, 1'600'000'000);
    shared.Store(picture, 160, BlueThumbnail());
    ASSERT_TRUE(shared.Find(picture, 160));

    SetModified(picture, 1'600'000'001);
    // Checked before the queue runs, since the queue replaces the stale file.
    EXPECT_FALSE(shared.Find(picture, 160));
    const TThumbnailResult made = MakeThroughQueue(picture, shared);
    ASSERT_TRUE(made.Thumbnail);
    EXPECT_TRUE(IsRed(made.Thumbnail->Image));
    const auto kept = shared.Find(picture, 160);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(IsRed(kept->Image));
    EXPECT_NE(test::ReadFileBytes(shared.PathFor(FileUri(picture), 160)).find("1600000001"),
              std::string::npos);

    // Rewritten within the same second: the size tells.
    shared.Store(picture, 160, BlueThumbnail());
    // Writing moves the modification time, so it is set back afterwards; the five added bytes are
    // then the one difference left.
    test::WriteFileBytes(picture, test::ReadFileBytes(picture) + "extra");
    SetModified(picture, 1'600'000'001);
    EXPECT_FALSE(shared.Find(picture, 160));
}

TEST(SharedThumbnails, ADamagedOrOversizedThumbnailIsIgnoredAndReplaced) {
    test::TempDir dir;
    const std::string picture = RedPicture(dir, "rojo.jpg");
    const TSharedThumbnails shared(dir / "thumbnails");
    const std::string file = shared.PathFor(FileUri(picture), 160);
    shared.Store(picture, 160, BlueThumbnail());
    const std::string good = test::ReadFileBytes(file);

    const TSharedThumbnails elsewhere(dir / "other");
    const std::string bigFile = elsewhere.PathFor(FileUri(picture), 128);
    // The corrupted byte lies in the second chunk's type: 8 bytes of signature and 25 of IHDR make
    // 33, then come 4 of length, so the chunk's checksum no longer fits. The last case keeps a
    // whole PNG in front, so its size alone condemns it.
    const struct {
        const char* What;
        std::string Bytes;
    } cases[] = {
        {"garbage", "not a PNG at all"},
        {"cut short", good.substr(0, good.size() / 2)},
        {"empty", ""},
        {"a corrupted byte", good.substr(0, 40) + char(good[40] ^ 0x55) + good.substr(41)},
        {"too many bytes", good + std::string(kMaxCachedThumbnailBytes, '\0')},
    };
    for (const auto& c : cases) {
        // Overwrites the good thumbnail that the previous round's queue left here.
        test::WriteFileBytes(file, c.Bytes);
        EXPECT_FALSE(shared.Find(picture, 160)) << c.What;
        const TThumbnailResult made = MakeThroughQueue(picture, shared);
        ASSERT_TRUE(made.Thumbnail) << c.What << ": " << made.Error;
        EXPECT_TRUE(IsRed(made.Thumbnail->Image)) << c.What;
        const auto kept = shared.Find(picture, 160);
        ASSERT_TRUE(kept) << c.What;
        EXPECT_TRUE(IsRed(kept->Image)) << c.What;
    }
    // An image larger than its folder's size (256 pixels in the 128-pixel
    // folder) is not read.
    shared.Store(picture, 256, BlueThumbnail());
    fs::create_directories(fs::path(bigFile).parent_path());
    // Moved rather than stored, so that its address, time and size still match the picture and
    // just the image's dimensions are wrong for the folder.
    fs::rename(file, bigFile);
    EXPECT_FALSE(elsewhere.Find(picture, 128));
}

TEST(SharedThumbnails, AFifoInAThumbnailsPlaceIsNoThumbnailAndHangsNothing) {
    test::TempDir dir;
    const std::string picture = RedPicture(dir, "rojo.jpg");
    const TSharedThumbnails shared(dir / "thumbnails");
    const std::string file = shared.PathFor(FileUri(picture), 160);
    fs::create_directories(fs::path(file).parent_path());
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    std::promise<bool> found;
    std::future<bool> answer = found.get_future();
    // Opening a FIFO for reading waits for a writer, so the search runs in its own thread and the
    // test can time it.
    std::thread reader([&] { found.set_value(shared.Find(picture, 160).has_value()); });
    const bool answered = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!answered) { // a writer lets the blocked open go, so the test ends
        // With O_NONBLOCK this open fails at once if no reader is waiting, so the rescue cannot
        // block in its turn.
        const int fd = open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) close(fd);
    }
    // Joined before the checks: destroying a thread that is still joinable would end the whole
    // program.
    reader.join();
    EXPECT_TRUE(answered) << "opening the FIFO blocked";
    EXPECT_FALSE(answer.get());
}

TEST(SharedThumbnails, AnUnwritableCacheStillGivesTheThumbnail) {
    test::TempDir dir;
    const std::string picture = RedPicture(dir, "rojo.jpg");
    test::WriteFileBytes(dir / "file", "a file where the folder would be");
    // A path below a regular file cannot be created even by root, whom permission bits would not
    // stop.
    const TSharedThumbnails shared(dir / "file/thumbnails");
    const TThumbnailResult made = MakeThroughQueue(picture, shared);
    ASSERT_TRUE(made.Thumbnail) << made.Error;
    EXPECT_TRUE(IsRed(made.Thumbnail->Image));
    EXPECT_EQ(made.Thumbnail->Image.width, 160);
    EXPECT_FALSE(shared.Find(picture, 160));
}
