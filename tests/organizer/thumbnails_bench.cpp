// The thumbnails' speed and memory, driven by bench/thumbnails: disabled in
// the test run, they time and print, they check only that the work was done.
#include "organizer/thumbnails.h"

#include "platform/dirlist.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

using namespace lumbrel;

namespace {

using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point start) {
    return std::chrono::duration<double>(TClock::now() - start).count();
}

int EnvInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

std::vector<std::string> BenchPictures() {
    const char* dir = std::getenv("LUMBREL_BENCH_DIR");
    std::vector<std::string> names;
    if (!dir || !FindFiles(dir, "*.jpg;*.jpeg", names)) return {};
    for (std::string& n : names)
        n.insert(0, std::string(dir) + "/");
    return names;
}

// The process's resident memory, from /proc/self/status.
long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// A listing handed to a fresh queue and cache, as when a folder is opened:
// the time until the first screen (items 0..screen-1) and until every item
// was delivered.
TEST(DISABLED_ThumbBench, FirstScreenAndFolder) {
    const std::vector<std::string> paths = BenchPictures();
    ASSERT_FALSE(paths.empty()) << "LUMBREL_BENCH_DIR names no folder of pictures";
    const int side = EnvInt("LUMBREL_BENCH_SIDE", 160);
    const int threads = EnvInt("LUMBREL_BENCH_THREADS", DefaultThumbnailThreads());
    const size_t screen = std::min<size_t>(paths.size(), 40);
    std::mutex m;
    std::condition_variable changed;
    size_t delivered = 0, ofScreen = 0, failed = 0, fromExif = 0;
    double firstScreen = 0;
    TThumbnailCache cache;
    const TClock::time_point start = TClock::now();
    TThumbnailQueue queue(
        cache, side,
        [&](TThumbnailResult&& r) {
            const std::lock_guard<std::mutex> lock(m);
            ++delivered;
            failed += !r.Thumbnail;
            fromExif += r.Thumbnail && r.Thumbnail->FromExif;
            if (r.Index < screen && ++ofScreen == screen) firstScreen = SecondsSince(start);
            changed.notify_all();
        },
        threads);
    queue.Start(paths);
    queue.Prioritize(0, screen - 1);
    std::unique_lock<std::mutex> lock(m);
    changed.wait(lock, [&] { return delivered == paths.size(); });
    const double all = SecondsSince(start);
    EXPECT_EQ(failed, 0u);
    std::printf("thumbs-first: %zu of %zu pictures, %d thread(s), %d px: %.3f s\n", screen,
                paths.size(), threads, side, firstScreen);
    std::printf("thumbs-all: %zu pictures (%zu from the Exif thumbnail), %d thread(s): %.3f s\n",
                paths.size(), fromExif, threads, all);
}

// count thumbnails (LUMBREL_BENCH_COUNT, 20 000) of the folder's pictures,
// each under its own name, in one cache: the bytes it counts and the growth
// of the process's resident memory.
TEST(DISABLED_ThumbBench, CacheMemory) {
    const std::vector<std::string> paths = BenchPictures();
    ASSERT_FALSE(paths.empty()) << "LUMBREL_BENCH_DIR names no folder of pictures";
    const int side = EnvInt("LUMBREL_BENCH_SIDE", 160);
    const int count = EnvInt("LUMBREL_BENCH_COUNT", 20000);
    std::vector<TThumbnail> made;
    made.reserve(paths.size());
    for (const std::string& p : paths)
        made.push_back(MakeThumbnail(p, side));
    const long before = ResidentKb();
    TThumbnailCache cache(size_t{1} << 40); // no eviction: everything is measured
    for (int i = 0; i < count; ++i) {
        char name[96];
        std::snprintf(name, sizeof name, "/media/usuario/EOS_DIGITAL/DCIM/%03dCANON/IMG_%05d.JPG",
                      100 + i / 9999, i % 9999 + 1);
        cache.Insert(TThumbnailKey{name, 3'400'000 + i, 1'700'000'000'000'000'000 + i, side},
                     made[size_t(i) % made.size()]);
    }
    const long after = ResidentKb();
    ASSERT_EQ(cache.Count(), size_t(count));
    std::printf("thumbs-memory: %d thumbnails of %d px: %.1f MB counted by the cache, resident "
                "memory grew %.1f MB\n",
                count, side, double(cache.Bytes()) / 1e6, double(after - before) * 1024 / 1e6);
}

} // namespace
