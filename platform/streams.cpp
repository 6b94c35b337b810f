/*
 * Moves bytes through streams that keep a current position, in a field for memory and in the
 * kernel's descriptor for files. Read and Write may report fewer bytes than asked; ReadBuffer and
 * WriteBuffer sit on top and turn a short count into an exception. A copy picks the cheapest
 * route: directly out of a memory source, inside the kernel between two files, or else through a
 * block of up to 1 MiB. A file opened by path for an existing file passes through OpenRegularFile,
 * which refuses whatever is not a regular file.
 */
#include "platform/streams.h"

#include "platform/exceptions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace lumbrel {

int64_t TStream::Size() {
    // A size found by seeking moves the position, so it is noted first and put back afterwards.
    const int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    const int64_t end = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return end;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    // A short read at the end of the data sets no errno. Cleared first, the exception then carries
    // 0 and not the code of some earlier call.
    errno = 0;
    if (count > 0 && Read(buffer, count) != count) throw EReadError(errno);
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    // Write of a file stream stops at an error and returns what it managed, leaving errno for the
    // exception raised here.
    errno = 0;
    if (count > 0 && Write(buffer, count) != count) throw EWriteError(errno);
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    const int64_t total = count;
    if (auto* memory = source.AsMemoryStream()) {
        // Straight from the source's memory, with no buffer between.
        const int64_t at = memory->Position();
        // Checked before anything is written, so a memory source that runs short leaves the
        // destination untouched.
        if (count > memory->Size() - at) throw EReadError();
        WriteBuffer(memory->Memory() + at, count);
        // The source moves only after the write succeeded; when WriteBuffer throws, its position
        // is still the old one.
        memory->SetPosition(at + count);
        return total;
    }
    // No larger than the copy itself: 10 bytes take a 10 byte buffer, 3 MiB take 1 MiB filled
    // three times. An empty source gives an empty buffer and the loop never runs.
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
    while (count > 0) {
        const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(buf.size()));
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        count -= n;
    }
    return total;
}

// --- memory streams ---

int64_t TCustomMemoryStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || position_ < 0 || position_ >= size_) return 0;
    const int64_t n = std::min(count, size_ - position_);
    std::memcpy(buffer, data_ + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    switch (origin) {
    case TSeekOrigin::soBeginning:
        position_ = offset;
        break;
    case TSeekOrigin::soCurrent:
        position_ += offset;
        break;
    case TSeekOrigin::soEnd:
        position_ = size_ + offset;
        break;
    }
    return position_;
}

void TCustomMemoryStream::SaveToStream(TStream& dest) {
    // The whole content from the first byte, wherever the position is, and the position stays
    // there.
    dest.WriteBuffer(data_, size_);
}

void TCustomMemoryStream::SaveToFile(const std::string& path) {
    TFileStream f(path, fmCreate);
    SaveToStream(f);
}

void TMemoryStream::Reserve(int64_t capacity) {
    if (capacity < 0) throw EStreamError(TErrorKind::StreamSize);
    if (capacity > capacity_) {
        // Allocated before any field changes: if memory runs out, the stream is as it was. Growing
        // moves the data, so pointers taken from Memory() earlier no longer hold.
        auto grown = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(capacity));
        if (size_ > 0) std::memcpy(grown.get(), data_, static_cast<size_t>(size_));
        buffer_ = std::move(grown);
        data_ = buffer_.get();
        capacity_ = capacity;
    }
}

void TMemoryStream::SetSizeForOverwrite(int64_t newSize) {
    if (newSize < 0) throw EStreamError(TErrorKind::StreamSize);
    Reserve(newSize);
    size_ = newSize;
    // A shrunk stream pulls its position back to the new end, so the next write appends and leaves
    // no gap.
    if (position_ > size_) position_ = size_;
}

void TMemoryStream::SetSize(int64_t newSize) {
    if (newSize < 0) throw EStreamError(TErrorKind::StreamSize);
    Reserve(newSize);
    // Needed even within the capacity: after shrinking from 100 to 10 the old bytes are still
    // there, and growing to 50 must show zeros in 10..49.
    if (newSize > size_) std::memset(data_ + size_, 0, static_cast<size_t>(newSize - size_));
    size_ = newSize;
    if (position_ > size_) position_ = size_;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    // With a position before the start nothing is written; WriteBuffer turns this 0 into
    // EWriteError.
    if (count <= 0 || position_ < 0) return 0;
    // Tested by subtraction, since position_ + count itself could overflow.
    if (position_ > std::numeric_limits<int64_t>::max() - count) throw EWriteError();
    const int64_t end = position_ + count;
    if (end > capacity_) {
        // Grow geometrically so appending byte by byte stays linear.
        const int64_t cap = std::max<int64_t>(end, capacity_ / 2 * 3);
        // The first write gets at least 256 bytes. One byte more than a full 256 then asks for
        // max(257, 384) = 384.
        Reserve(std::max<int64_t>(cap, 256));
    }
    if (position_ > size_) // written past the end: the gap reads as zeros
        std::memset(data_ + size_, 0, static_cast<size_t>(position_ - size_));
    std::memcpy(data_ + position_, buffer, static_cast<size_t>(count));
    position_ = end;
    if (end > size_) size_ = end;
    return count;
}

void TMemoryStream::Clear() {
    // Gives the memory back, unlike SetSize(0), which keeps the capacity for reuse.
    buffer_.reset();
    capacity_ = 0;
    data_ = nullptr;
    size_ = 0;
    position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
    source.SetPosition(0);
    const int64_t n = source.Size();
    // Emptied before Reserve, so growing does not copy content about to be replaced. The size is
    // set only after the read, so a failed read leaves an empty stream and not one of unread
    // bytes.
    size_ = position_ = 0;
    Reserve(n);
    if (n > 0) source.ReadBuffer(data_, n);
    size_ = n;
}

void TMemoryStream::LoadFromFile(const std::string& path) {
    TFileStream f(path, fmOpenRead);
    LoadFromStream(f);
}

// --- file streams ---

TFileStream::TFileStream(const std::string& path, unsigned mode, struct stat* opened)
    : path_(path) {
    // Compared as a whole value before the low bits are looked at: fmCreate & 3 is 0, which would
    // pass for fmOpenRead.
    if (mode == fmCreate) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) throw EFCreateError(path, errno);
        return;
    }
    int flags = O_RDONLY;
    if ((mode & 3) == fmOpenWrite) flags = O_WRONLY;
    if ((mode & 3) == fmOpenReadWrite) flags = O_RDWR;
    // Without blocking: a FIFO or a device put in a picture's place must
    // not hang the program; only regular files are read.
    const TRegularFileOpen file = OpenRegularFile(AT_FDCWD, path.c_str(), flags);
    // Error 0 without a descriptor means that the name opened but is neither a regular file nor a
    // folder, so there is no errno to report.
    if (file.Fd < 0 && file.Error == 0) throw EFOpenError(path, TErrorKind::NotARegularFile);
    if (file.Fd < 0) throw EFOpenError(path, file.Error);
    // O_NONBLOCK stays: it changes nothing on a regular file.
    fd_ = file.Fd;
    if (opened) *opened = file.Stat;
}

TRegularFileOpen OpenRegularFile(int dirFd, const char* name, int flags, mode_t mode) {
    TRegularFileOpen file;
    file.Fd = ::openat(dirFd, name, flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (file.Fd < 0) {
        file.Error = errno;
        return file;
    }
    // Asked of the open descriptor, not of the name, so the answer is about the very file that
    // will be read. A folder opens read-only without an error and is recognized only here.
    if (::fstat(file.Fd, &file.Stat) != 0)
        file.Error = errno;
    else if (S_ISDIR(file.Stat.st_mode))
        file.Error = EISDIR;
    else if (S_ISREG(file.Stat.st_mode))
        return file;
    ::close(file.Fd);
    // Error was filled before close, which may change errno. The closed number must not get out,
    // as it may soon belong to another file.
    file.Fd = -1;
    return file;
}

TFileStream::TFileStream(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

TFileStream::~TFileStream() {
    if (fd_ >= 0) ::close(fd_);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    int64_t done = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    while (done < count) {
        const ssize_t n = ::read(fd_, p + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EReadError(errno);
        // End of file. The loop goes on after partial reads, so a result below count means that
        // the file ended.
        if (n == 0) break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    int64_t done = 0;
    auto* p = static_cast<const uint8_t*>(buffer);
    while (done < count) {
        const ssize_t n = ::write(fd_, p + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        // Returned short, not thrown: the caller sees how much was written, and errno is still
        // there for WriteBuffer.
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    const off_t r = ::lseek(fd_, offset, whence);
    if (r < 0) throw EStreamError(TErrorKind::StreamSeek);
    return r;
}

int64_t TFileStream::Size() {
    struct stat st {};
    // Unlike the Size of TStream this does not move the descriptor's position.
    if (::fstat(fd_, &st) != 0) throw EStreamError(TErrorKind::StreamSeek);
    return st.st_size;
}

void TFileStream::SetSize(int64_t newSize) {
    if (::ftruncate(fd_, newSize) != 0) throw EWriteError();
    // ftruncate leaves the position alone; past the new end, the next write would make a hole.
    if (Position() > newSize) Seek(newSize, TSeekOrigin::soBeginning);
}

namespace {
// Pages of the page cache: copy_file_range moves whole ones only when source
// and destination offsets fall alike within one.
constexpr int64_t kPage = 4096;
// The block of a copy through memory: large enough that a picture takes a
// handful of calls (a FUSE file system splits it into its own requests).
constexpr int64_t kCopyBlock = 1 << 20;

// The copying thread's block, made once.
uint8_t* CopyBlock() {
    // One per thread, so simultaneous copies need no lock. It keeps the bytes of the last copy, so
    // only what was just filled may be written out.
    static thread_local std::unique_ptr<uint8_t[]> block;
    if (!block) block = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(kCopyBlock));
    return block.get();
}

// Reads exactly count bytes at offset at; raises EReadError when short.
void ReadAt(int fd, uint8_t* buffer, int64_t count, int64_t at) {
    while (count > 0) {
        // pread leaves the source's position where it is; the offset is carried in at.
        const ssize_t n = ::pread(fd, buffer, static_cast<size_t>(count), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EReadError(errno);
        if (n == 0) throw EReadError();
        buffer += n;
        count -= n;
        at += n;
    }
}
} // namespace

int64_t TFileStream::CopyFrom(TStream& source, int64_t count) {
    auto* src = dynamic_cast<TFileStream*>(&source);
    if (!src) return TStream::CopyFrom(source, count);
    if (count == 0) {
        src->SetPosition(0);
        count = src->Size();
    }
    const int64_t from = src->Position();
    WriteWithBody(nullptr, 0, *src, from, count);
    // The body was read by offset, so the source is moved here as if it had been read in sequence.
    src->SetPosition(from + count);
    return count;
}

void TFileStream::WriteWithBody(const void* head, int64_t headSize, TFileStream& source,
                                int64_t from, int64_t count) {
    const int64_t at = Position();
    int64_t left = count;
    // With the destination at 0 and a head of 612 bytes, a body from 4708 matches (4708 % 4096 =
    // 612), while one from 5000 gives 904 and goes through memory.
    if ((at + headSize) % kPage == from % kPage) {
        // Whole pages: the kernel copies them (or shares them, where the
        // file system can), as a file copy does. Offset pages would be
        // copied piece by piece, slower than through memory.
        WriteBuffer(head, headSize);
        loff_t in = from;
        while (left > 0) {
            const ssize_t n =
                ::copy_file_range(source.fd_, &in, fd_, nullptr, static_cast<size_t>(left), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break; // not across these files: through memory
            if (n == 0) throw EReadError();
            left -= n;
        }
        if (left == 0) return;
        // The head is already written and some of the body may be: the copy through memory takes
        // up at in, without the head.
        head = nullptr;
        headSize = 0;
        from = in;
    }
    // The head goes in the first block, so a small copy is one write, and
    // the later blocks start on the destination's block boundaries.
    uint8_t* block = CopyBlock();
    int64_t filled = 0;
    if (headSize >= kCopyBlock) {
        WriteBuffer(head, headSize);
    } else if (headSize > 0) {
        std::memcpy(block, head, static_cast<size_t>(headSize));
        filled = headSize;
    }
    // A head without a body is still waiting in the block, hence the second condition.
    while (left > 0 || filled > 0) {
        // Only the first block is shared with the head: 612 bytes of head and 2 MiB of body read
        // 1047964, 1048576 and then 612 bytes.
        const int64_t n = std::min(left, kCopyBlock - filled);
        ReadAt(source.fd_, block + filled, n, from);
        from += n;
        left -= n;
        WriteBuffer(block, filled + n);
        filled = 0;
    }
}

} // namespace lumbrel
