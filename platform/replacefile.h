// A new content for an existing file, built in a temporary file beside it and
// renamed over it only when complete: the file is always either the old one
// or the whole new one.
#pragma once

#include "platform/streams.h"

#include <memory>
#include <string>

namespace lumbrel {

class TReplacementFile {
public:
    // The file must exist (EFOpenError otherwise); a symbolic link is
    // followed, so the file it names is replaced. The temporary file gets the
    // file's permission bits. Raises EFCreateError when the folder refuses it.
    explicit TReplacementFile(const std::string& path);
    // Removes the temporary file unless Commit succeeded.
    ~TReplacementFile();
    TReplacementFile(const TReplacementFile&) = delete;
    TReplacementFile& operator=(const TReplacementFile&) = delete;

    TFileStream& Stream() { return *stream_; }
    // Flushes the new content to disk and renames it over the file.
    // Raises EFCreateError when that fails (the file is then unchanged).
    void Commit();

private:
    std::string target_;
    std::string tempPath_;
    std::unique_ptr<TFileStream> stream_;
    bool committed_ = false;
};

} // namespace lumbrel
