// A file that gets its name only when it is complete: it is built unnamed
// (or under a hidden temporary name) in its destination folder, then linked
// to its final name, which never replaces an existing file. A failure or a
// kill before Publish leaves nothing under a final name.
#pragma once

#include "platform/streams.h"

#include <memory>
#include <string>

namespace lumbrel {

class TNewFile {
public:
    // Raises EFCreateError naming the folder when nothing can be created.
    explicit TNewFile(const std::string& folder);
    ~TNewFile();
    TNewFile(const TNewFile&) = delete;
    TNewFile& operator=(const TNewFile&) = delete;

    TFileStream& Stream() { return *stream_; }
    // Gives the file its name, after flushing its data to the disk when
    // durable. Returns false, changing nothing, when that name is taken;
    // raises EFCreateError on other errors. Without the flush the file still
    // appears only complete to every program, but a power cut soon after
    // may leave it empty.
    bool Publish(const std::string& path, bool durable = true);

private:
    std::unique_ptr<TFileStream> stream_;
    std::string folder_;
    std::string tempPath_; // empty when the file is unnamed (O_TMPFILE)
    bool published_ = false;
};

} // namespace lumbrel
