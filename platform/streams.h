// Seekable byte streams: the memory and file streams the engine reads and
// writes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace lumbrel {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TCustomMemoryStream;

class TStream {
public:
    virtual ~TStream() = default;
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    // Reads up to count bytes; returns how many were read (0 at the end).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Writes up to count bytes; returns how many were written.
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // Returns the new position. Seeking before the start raises EStreamError
    // for files and clamps nothing for memory: the position simply becomes
    // what was asked, and reads there return 0.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
    virtual int64_t Size();
    virtual void SetSize(int64_t newSize) = 0;

    // Reads or writes exactly count bytes, raising EReadError / EWriteError.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);

    // Copies count bytes from source's current position (count 0: all of
    // source from its start). Returns the bytes copied; raises EReadError
    // when source runs short.
    virtual int64_t CopyFrom(TStream& source, int64_t count);

    // The stream as a memory stream, or nullptr: a cheaper question than a
    // dynamic_cast, asked for every segment of every picture.
    virtual TCustomMemoryStream* AsMemoryStream() { return nullptr; }
};

// A stream over a block of memory that someone owns (this class or a
// subclass). Reads and seeks work on [Memory(), Memory() + Size()).
class TCustomMemoryStream : public TStream {
public:
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return size_; }
    const uint8_t* Memory() const { return data_; }
    TCustomMemoryStream* AsMemoryStream() override { return this; }

    void SaveToStream(TStream& dest);
    void SaveToFile(const std::string& path);

protected:
    // Lets a subclass show memory it does not own (see TUserMemoryStream).
    void SetPointer(uint8_t* data, int64_t size) {
        data_ = data;
        size_ = size;
    }
    uint8_t* data_ = nullptr;
    int64_t size_ = 0;
    int64_t position_ = 0;
};

// A growable stream owning its memory.
class TMemoryStream : public TCustomMemoryStream {
public:
    TMemoryStream() = default;
    int64_t Write(const void* buffer, int64_t count) override;
    void SetSize(int64_t newSize) override;
    void Clear();
    uint8_t* Memory() { return data_; }
    const uint8_t* Memory() const { return data_; }
    void LoadFromStream(TStream& source);
    void LoadFromFile(const std::string& path);
    // Makes room for at least capacity bytes without changing the size.
    void Reserve(int64_t capacity);
    // SetSize for a caller that fills every byte it adds right away (a read
    // into Memory()): what it adds is not zeroed first.
    void SetSizeForOverwrite(int64_t newSize);

private:
    // Bytes past Size() are left as allocated: Write fills what it adds, and
    // SetSize and a write past the end zero what they add. Zeroing every
    // buffer up front cost more than the rest of a small picture's head.
    std::unique_ptr<uint8_t[]> buffer_;
    int64_t capacity_ = 0;
};

enum TFileMode : unsigned {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmCreate = 0xFF00,
};

// Opens name (relative to the folder dirFd, AT_FDCWD for a path) with flags,
// O_NONBLOCK and O_CLOEXEC added (a FIFO or a device put in a file's place
// must not hang us), and keeps it only when it is a regular file. Fd < 0
// when it is not open: Error is open's or fstat's errno, EISDIR for a
// folder, 0 for anything else that is no regular file.
struct TRegularFileOpen {
    int Fd = -1;
    int Error = 0;
    struct stat Stat {};
};
TRegularFileOpen OpenRegularFile(int dirFd, const char* name, int flags, mode_t mode = 0);

// A stream over a file descriptor. fmOpenRead opens read-only, fmCreate
// creates or truncates, fmOpenReadWrite opens an existing file.
class TFileStream : public TStream {
public:
    // opened, when given, receives the file's status as found at opening
    // (not filled for fmCreate).
    TFileStream(const std::string& path, unsigned mode, struct stat* opened = nullptr);
    // Takes ownership of an open descriptor.
    TFileStream(int fd, std::string path);
    ~TFileStream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;
    void SetSize(int64_t newSize) override;
    // File to file copies happen in the kernel where both positions fall
    // alike within a page; otherwise as WriteWithBody does.
    int64_t CopyFrom(TStream& source, int64_t count) override;
    // Writes head, then count bytes of source from its offset from (its
    // position is left anywhere): a picture's copy under a new head. Raises
    // EReadError when source runs short, EWriteError.
    void WriteWithBody(const void* head, int64_t headSize, TFileStream& source, int64_t from,
                       int64_t count);

    int Handle() const { return fd_; }
    const std::string& FileName() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

// Objects that load from and save to streams.
class IStreamPersist {
public:
    virtual ~IStreamPersist() = default;
    virtual void LoadFromStream(TStream& stream) = 0;
    virtual void SaveToStream(TStream& stream) = 0;
};

} // namespace lumbrel
