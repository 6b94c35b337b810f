/*
 * Swaps new content into an existing path by rename. The constructor resolves the path and opens
 * the temporary file, the caller writes through the stream, then Commit moves it into place;
 * otherwise the destructor deletes it.
 */
#include "platform/replacefile.h"

#include "platform/exceptions.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumbrel {

TReplacementFile::TReplacementFile(const std::string& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) throw EFOpenError(path, errno);
    target_ = resolved;
    struct stat st {};
    if (::stat(target_.c_str(), &st) != 0) throw EFOpenError(path, errno);
    // The temporary file shares the target's folder because rename cannot cross filesystems; for
    // /a/b.png the folder is /a/.
    const std::string folder = target_.substr(0, target_.rfind('/') + 1);
    std::string tmpl = folder + ".lumbrel-XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) throw EFCreateError(folder, errno);
    tempPath_ = tmpl;
    stream_ = std::make_unique<TFileStream>(fd, tempPath_);
    if (::fchmod(fd, st.st_mode & 07777) != 0) {
        // Saved first, since the cleanup may overwrite errno. A constructor that throws runs no
        // destructor, so the cleanup is done here.
        const int err = errno;
        stream_.reset();
        ::unlink(tempPath_.c_str());
        throw EFCreateError(tempPath_, err);
    }
}

TReplacementFile::~TReplacementFile() {
    stream_.reset();
    if (!committed_) ::unlink(tempPath_.c_str());
}

void TReplacementFile::Commit() {
    // Synced before the rename, so the name never moves to content still waiting to reach the
    // disk.
    if (::fsync(stream_->Handle()) != 0) throw EFCreateError(target_, errno);
    if (::rename(tempPath_.c_str(), target_.c_str()) != 0) throw EFCreateError(target_, errno);
    committed_ = true;
}

} // namespace lumbrel
