/*
 * Opens a regular file, a FIFO, a folder and a missing name through OpenRegularFile, and checks
 * which of them give a descriptor and what Error holds for the rest.
 */
#include "platform/streams.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumbrel {
namespace {

TEST(RegularFileOpen, OnlyARegularFileStaysOpen) {
    test::TempDir dir;
    const std::string file = dir / "a.jpg";
    test::WriteFileBytes(file, "abc");
    const std::string fifo = dir / "pipe.jpg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    const TRegularFileOpen opened = OpenRegularFile(AT_FDCWD, file.c_str(), O_RDONLY);
    ASSERT_GE(opened.Fd, 0);
    EXPECT_EQ(opened.Stat.st_size, 3);
    // O_RDONLY alone was passed, yet close-on-exec is set, so a program started by exec does not
    // inherit the descriptor.
    EXPECT_NE(fcntl(opened.Fd, F_GETFD) & FD_CLOEXEC, 0);
    close(opened.Fd);

    // A FIFO with no writer would block a plain open for reading.
    const TRegularFileOpen pipe = OpenRegularFile(AT_FDCWD, fifo.c_str(), O_RDONLY);
    EXPECT_EQ(pipe.Fd, -1);
    // A FIFO is refused with Error 0, while the folder and the missing name give EISDIR and
    // ENOENT. Callers must therefore test Fd, not Error, to learn whether a file was opened.
    EXPECT_EQ(pipe.Error, 0);
    const TRegularFileOpen folder = OpenRegularFile(AT_FDCWD, dir.Path().c_str(), O_RDONLY);
    EXPECT_EQ(folder.Fd, -1);
    EXPECT_EQ(folder.Error, EISDIR);
    const TRegularFileOpen missing =
        OpenRegularFile(AT_FDCWD, (dir / "none.jpg").c_str(), O_RDONLY);
    EXPECT_EQ(missing.Fd, -1);
    EXPECT_EQ(missing.Error, ENOENT);

    // Relative to a folder's handle, made when asked.
    const int folderFd = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    const TRegularFileOpen made =
        OpenRegularFile(folderFd, "new.lock", O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    ASSERT_GE(made.Fd, 0);
    EXPECT_TRUE(S_ISREG(made.Stat.st_mode));
    close(made.Fd);
    close(folderFd);
}

} // namespace
} // namespace lumbrel
