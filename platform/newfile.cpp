#include "platform/newfile.h"

#include "platform/exceptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumbrel {

TNewFile::TNewFile(const std::string& folder) : folder_(folder.empty() ? "/" : folder) {
    int fd = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // The file system has no unnamed files: use a hidden temporary name.
        std::string tmpl = folder_ + (folder_.back() == '/' ? "" : "/") + ".lumbrel-XXXXXX";
        fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
        if (fd >= 0) {
            tempPath_ = tmpl;
            // mkostemp creates 0600; give the mode a plain create would.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ::fchmod(fd, 0666 & ~mask);
        }
    }
    if (fd < 0) throw EFCreateError(folder_, std::strerror(errno));
    stream_ = std::make_unique<TFileStream>(fd, folder_);
}

TNewFile::~TNewFile() {
    if (!published_ && !tempPath_.empty()) ::unlink(tempPath_.c_str());
}

bool TNewFile::Publish(const std::string& path, bool durable) {
    if (durable && ::fsync(stream_->Handle()) != 0) throw EFCreateError(path, std::strerror(errno));
    int r;
    if (tempPath_.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(stream_->Handle());
        r = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
    } else {
        r = ::link(tempPath_.c_str(), path.c_str());
    }
    if (r != 0) {
        if (errno == EEXIST) return false;
        throw EFCreateError(path, std::strerror(errno));
    }
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
    published_ = true;
    return true;
}

} // namespace lumbrel
