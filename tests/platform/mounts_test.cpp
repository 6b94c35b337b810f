// The mount table: parsing mountinfo, the mounts that appeared, cards
// (a DCIM folder at the root) and the watcher over a real mount.
#include "platform/mounts.h"

#include "platform/exceptions.h"
#include "support/loop_card.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace lumbrel;
using ::testing::ElementsAre;

namespace fs = std::filesystem;

namespace {

struct TParseCase {
    const char* what;
    const char* text;
    // The entries read, as "id mountpoint|type|source".
    std::vector<std::string> expected;
};

std::vector<std::string> Described(const std::vector<TMountEntry>& entries) {
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const TMountEntry& e : entries)
        out.push_back(std::to_string(e.id) + " " + e.mountPoint + "|" + e.fileSystem + "|" +
                      e.source);
    return out;
}

TEST(MountInfo, ParsesLinesEscapesAndSkipsDamagedOnes) {
    const TParseCase cases[] = {
        {"plain",
         "36 35 98:0 / /mnt/card rw,noatime master:1 - vfat /dev/sdb1 rw\n",
         {"36 /mnt/card|vfat|/dev/sdb1"}},
        {"no optional fields, no final newline",
         "22 1 8:1 / / rw - ext4 /dev/vda rw",
         {"22 /|ext4|/dev/vda"}},
        {"several optional fields",
         "40 22 7:0 / /media/u/EOS rw shared:5 master:2 propagate_from:1 - exfat /dev/loop0 rw\n",
         {"40 /media/u/EOS|exfat|/dev/loop0"}},
        {"escaped blank, tab, newline and backslash",
         "41 22 7:1 / /media/a\\040b\\011c\\012d\\134e rw - vfat /dev/my\\040disk rw\n",
         {"41 /media/a b\tc\nd\\e|vfat|/dev/my disk"}},
        {"a backslash without three octal digits stays",
         "42 22 7:2 / /m/x\\04 rw - vfat s rw\n43 22 7:2 / /m/y\\9zz rw - vfat s rw\n",
         {"42 /m/x\\04|vfat|s", "43 /m/y\\9zz|vfat|s"}},
        {"\\400 is no byte: kept as written",
         "44 22 7:2 / /m/\\400 rw - vfat s rw\n",
         {"44 /m/\\400|vfat|s"}},
        {"a missing source is empty", "45 22 0:5 / /x rw - tmpfs\n", {"45 /x|tmpfs|"}},
        {"blank and empty lines are skipped",
         "\n   \n45 22 0:5 / /x rw - tmpfs t rw\n\n",
         {"45 /x|tmpfs|t"}},
        {"damaged lines are skipped, the rest is read",
         "garbage\n"
         "x 22 0:5 / /id-not-a-number rw - tmpfs t rw\n"
         "46 22 0:5 / relative rw - tmpfs t rw\n"
         "47 22 0:5 / /no-separator rw tmpfs t rw\n"
         "48 22 0:5 / /separator-last rw -\n"
         "49 22 0:5 /\n"
         "99999999999 22 0:5 / /huge-id rw - tmpfs t rw\n"
         "50 22 0:5 / /good rw - tmpfs t rw\n",
         {"50 /good|tmpfs|t"}},
        {"the separator is found only after the options",
         "51 22 0:5 / - rw - tmpfs t rw\n52 22 0:5 / /- rw - tmpfs t rw\n",
         {"52 /-|tmpfs|t"}},
        {"nothing", "", {}},
    };
    for (const TParseCase& c : cases)
        EXPECT_EQ(Described(ParseMountInfo(c.text)), c.expected) << c.what;
}

TEST(MountInfo, ReadsThisProcesssTable) {
    const std::vector<TMountEntry> table = ReadMountTable();
    ASSERT_FALSE(table.empty());
    bool root = false;
    for (const TMountEntry& m : table)
        root = root || m.mountPoint == "/";
    EXPECT_TRUE(root);
    EXPECT_THROW(ReadMountTable("/nonexistent/mountinfo"), EFOpenError);
}

TEST(MountInfo, NewMountsAreThoseAddedOrMountedAnew) {
    const std::vector<TMountEntry> before = ParseMountInfo("1 0 0:1 / / rw - ext4 a rw\n"
                                                           "2 1 0:2 / /mnt/a rw - vfat b rw\n"
                                                           "3 1 0:3 / /mnt/b rw - vfat c rw\n");
    const std::vector<TMountEntry> now = ParseMountInfo("1 0 0:1 / / rw - ext4 a rw\n"
                                                        "7 1 0:2 / /mnt/a rw - vfat b rw\n"
                                                        "8 1 0:4 / /mnt/c rw - exfat d rw\n");
    // /mnt/b is gone (not reported), /mnt/a was mounted anew, /mnt/c is new.
    EXPECT_THAT(Described(NewMounts(before, now)),
                ElementsAre("7 /mnt/a|vfat|b", "8 /mnt/c|exfat|d"));
    EXPECT_TRUE(NewMounts(now, now).empty());
    EXPECT_TRUE(NewMounts(now, before).size() == 2); // /mnt/a again, /mnt/b
    EXPECT_EQ(NewMounts({}, now).size(), 3u);
}

TEST(Cards, ADcimFolderInAnyCaseMakesACard) {
    test::TempDir dir;
    struct TCase {
        const char* root;
        const char* folder; // made at the root ("" none)
        bool isFolder;
        bool card;
    };
    const TCase cases[] = {
        {"EOS_DIGITAL", "DCIM", true, true}, {"phone", "dcim", true, true},
        {"NIKON D70", "DcIm", true, true},   {"usb", "Photos", true, false},
        {"file", "DCIM", false, false}, // a file named DCIM is no folder
        {"empty", "", true, false},
    };
    for (const TCase& c : cases) {
        const std::string root = dir / c.root;
        fs::create_directory(root);
        if (*c.folder) {
            if (c.isFolder) {
                fs::create_directory(root + "/" + c.folder);
            } else {
                test::WriteFileBytes(root + "/" + c.folder, "x");
            }
        }
        TMountEntry mount;
        mount.mountPoint = root;
        mount.fileSystem = "vfat";
        TCardVolume card;
        ASSERT_EQ(FindCard(mount, card), c.card) << c.root;
        if (!c.card) continue;
        EXPECT_EQ(card.mountPoint, root);
        EXPECT_EQ(card.label, c.root);
        EXPECT_EQ(card.dcimPath, root + "/" + c.folder);
    }
    // Never looked into: network and virtual file systems, a missing folder.
    TMountEntry mount;
    mount.mountPoint = dir / "EOS_DIGITAL";
    TCardVolume card;
    for (const char* type : {"nfs4", "cifs", "autofs", "proc", "fuse.sshfs"}) {
        mount.fileSystem = type;
        EXPECT_FALSE(FindCard(mount, card)) << type;
    }
    mount.fileSystem = "vfat";
    mount.mountPoint = dir / "missing";
    EXPECT_FALSE(FindCard(mount, card));
    EXPECT_TRUE(CanHoldCard("exfat"));
    EXPECT_TRUE(CanHoldCard("fuseblk"));
}

TEST(MountWatcher, ATimeoutWithoutChangesReportsNothing) {
    TMountWatcher watcher;
    EXPECT_FALSE(watcher.Snapshot().empty());
    const auto start = std::chrono::steady_clock::now();
    // Other tests may mount cards of their own meanwhile, all in their temp
    // folders: any other card would be one this watcher made up.
    std::vector<std::string> others;
    for (const TCardVolume& card : watcher.WaitForCards(50))
        if (card.mountPoint.find("/lumbrel-test-") == std::string::npos)
            others.push_back(card.mountPoint);
    EXPECT_THAT(others, ::testing::IsEmpty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_THROW(TMountWatcher("/nonexistent/mountinfo"), EFOpenError);
}

class MountWatcherOnLoop : public ::testing::TestWithParam<const char*> {};

// The watcher runs on a thread of its own, as a window runs it, waking every
// 200 ms to see whether it should stop.
TEST_P(MountWatcherOnLoop, NoticesAMountedCardWithinTwoSeconds) {
    test::TempDir dir;
    test::LoopCard card(dir, GetParam());
    if (const std::string why = card.Prepare(); !why.empty())
        GTEST_SKIP() << GetParam() << " card test skipped: " << why;

    std::atomic<bool> stop{false};
    std::promise<TCardVolume> seen;
    std::future<TCardVolume> future = seen.get_future();
    TMountWatcher watcher;
    std::thread thread([&] {
        bool told = false;
        while (!stop) {
            for (TCardVolume& c : watcher.WaitForCards(200))
                if (!told && c.mountPoint == card.MountPoint()) {
                    seen.set_value(std::move(c));
                    told = true;
                }
        }
    });
    const std::string why = card.Mount();
    const std::future_status status =
        why.empty() ? future.wait_for(std::chrono::seconds(2)) : std::future_status::timeout;
    stop = true;
    thread.join();
    ASSERT_TRUE(why.empty()) << why;
    ASSERT_EQ(status, std::future_status::ready) << "the card was not noticed within 2 s";
    const TCardVolume found = future.get();
    EXPECT_EQ(found.label, "EOS_DIGITAL");
    EXPECT_EQ(found.dcimPath, card.MountPoint() + "/DCIM");
    EXPECT_TRUE(fs::is_directory(found.dcimPath + "/100CANON"));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, MountWatcherOnLoop, ::testing::Values("vfat", "exfat"),
                         [](const auto& p) { return std::string(p.param); });

// A mount whose listing never returns (a stuck FUSE file system; here a look
// that blocks until the test lets it go) holds up neither the watcher, which
// still reports a card mounted after it, nor the watcher's end; once past
// the limit it is skipped, and its late answer is never reported.
TEST(MountWatcher, AMountThatNeverAnswersBlocksNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
    // Its card is one to other test programs' watchers too.
    const test::CardLock cards;
    test::TempDir dir;
    const std::string stuck = dir / "STUCK", stuck2 = dir / "STUCK2", card = dir / "EOS_DIGITAL";
    const std::string stuckFrom = dir / "stuck-from", cardFrom = dir / "card-from";
    for (const std::string& folder : {stuck, stuck2, card, stuckFrom, cardFrom + "/DCIM"})
        fs::create_directories(folder);
    struct TUnmount {
        std::vector<std::string> points;
        ~TUnmount() {
            for (const std::string& p : points)
                umount2(p.c_str(), MNT_DETACH);
        }
    } unmount;
    const auto bind = [&](const std::string& from, const std::string& to) {
        if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
        unmount.points.push_back(to);
        return true;
    };
    // Shared with the look threads, which may outlive this test's watchers.
    auto release = std::make_shared<std::promise<void>>();
    const std::shared_future<void> released = release->get_future().share();
    auto stuckLooks = std::make_shared<std::atomic<int>>(0);
    const TCardLook look = [stuck, stuck2, released, stuckLooks](const TMountEntry& m,
                                                                 TCardVolume& c) {
        if (m.mountPoint != stuck && m.mountPoint != stuck2) return FindCard(m, c);
        ++*stuckLooks;
        released.wait();
        c.mountPoint = m.mountPoint;
        return true;
    };
    using namespace std::chrono;
    const auto waitFor = [&dir](TMountWatcher& w, const std::function<bool()>& done,
                                std::vector<TCardVolume>* seen = nullptr) {
        milliseconds longest{0};
        const auto end = steady_clock::now() + seconds(10);
        while (!done() && steady_clock::now() < end) {
            const auto start = steady_clock::now();
            for (TCardVolume& c : w.WaitForCards(200))
                // Other tests may mount cards meanwhile: only this test's count.
                if (seen && c.mountPoint.starts_with(dir.Path().string()))
                    seen->push_back(std::move(c));
            longest = std::max(longest, duration_cast<milliseconds>(steady_clock::now() - start));
        }
        return longest;
    };

    auto watcher = std::make_unique<TMountWatcher>(kMountInfoPath, look, milliseconds(300));
    if (!bind(stuckFrom, stuck)) GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
    waitFor(*watcher, [&] { return *stuckLooks == 1; });
    ASSERT_EQ(*stuckLooks, 1);
    ASSERT_TRUE(bind(cardFrom, card));
    std::vector<TCardVolume> seen;
    const milliseconds longest = waitFor(
        *watcher, [&] { return !seen.empty(); }, &seen);
    ASSERT_EQ(seen.size(), 1u) << "the card after the stuck mount was not noticed";
    EXPECT_EQ(seen[0].mountPoint, card);
    // A watcher held by the stuck look would never return; the bounds only
    // leave room for a loaded machine.
    EXPECT_LT(longest, milliseconds(2500));
    // The window closes while the look is stuck: nothing waits for it.
    const auto closing = steady_clock::now();
    watcher.reset();
    EXPECT_LT(steady_clock::now() - closing, milliseconds(2000));

    // Another under a new watcher: given up after its limit, and its answer,
    // once it comes, is not reported.
    watcher = std::make_unique<TMountWatcher>(kMountInfoPath, look, milliseconds(300));
    ASSERT_TRUE(bind(stuckFrom, stuck2));
    waitFor(*watcher, [&] { return *stuckLooks == 2; });
    ASSERT_EQ(*stuckLooks, 2);
    const auto given = steady_clock::now() + milliseconds(500);
    seen.clear();
    waitFor(
        *watcher, [&] { return steady_clock::now() > given; }, &seen);
    release->set_value();
    const auto after = steady_clock::now() + milliseconds(500);
    waitFor(
        *watcher, [&] { return steady_clock::now() > after; }, &seen);
    EXPECT_TRUE(seen.empty());
}

} // namespace

// A card mounted before the watcher is found when asked for; a mount that
// goes away is told once.
TEST(MountWatcher, LooksIntoMountsAlreadyThereAndTellsTheGoneOnes) {
    if (geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
    const test::CardLock cards;
    test::TempDir dir;
    const std::string card = dir / "EOS_DIGITAL", from = dir / "card-from";
    fs::create_directories(card);
    fs::create_directories(from + "/DCIM");
    if (mount(from.c_str(), card.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
    struct TUnmount {
        std::string point;
        ~TUnmount() {
            if (!point.empty()) umount2(point.c_str(), MNT_DETACH);
        }
    } unmount{card};
    using namespace std::chrono;
    // Other tests may mount cards meanwhile: only this test's count.
    const auto mine = [&](const std::string& point) { return point == card; };
    const auto waitFor = [](const std::function<bool()>& done) {
        const auto end = steady_clock::now() + seconds(10);
        while (!done() && steady_clock::now() < end)
            std::this_thread::sleep_for(milliseconds(20));
    };

    TMountWatcher watcher;
    std::vector<TCardVolume> seen;
    const auto collect = [&](int ms) {
        for (TCardVolume& c : watcher.WaitForCards(ms))
            if (mine(c.mountPoint)) seen.push_back(std::move(c));
    };
    // Not reported unasked.
    collect(100);
    EXPECT_TRUE(seen.empty());
    watcher.LookIntoSnapshot();
    waitFor([&] {
        collect(50);
        return !seen.empty();
    });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].dcimPath, card + "/DCIM");

    ASSERT_EQ(umount2(card.c_str(), MNT_DETACH), 0);
    unmount.point.clear();
    int gone = 0;
    waitFor([&] {
        collect(50);
        for (const TMountEntry& m : watcher.TakeGone())
            gone += mine(m.mountPoint) ? 1 : 0;
        return gone > 0;
    });
    EXPECT_EQ(gone, 1);
    collect(100);
    for (const TMountEntry& m : watcher.TakeGone())
        gone += mine(m.mountPoint) ? 1 : 0;
    EXPECT_EQ(gone, 1);
    EXPECT_EQ(seen.size(), 1u);
}
