// What tests look at on disk and where they run: a folder's names, a file's
// modification time, a test run inside a folder.
#pragma once

#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lumbrel::test {

// The names of the entries of a folder, sorted.
inline std::vector<std::string> Listing(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A path below base exactly length bytes long, in components short enough
// for any file system (length > base.size() + 2).
inline std::string PathOfLength(const std::string& base, size_t length) {
    std::string path = base;
    while (length - path.size() > 201)
        path += "/" + std::string(200, 'd');
    return path + "/" + std::string(length - path.size() - 1, 'd');
}

// The file's modification time (a failed stat fails the test).
inline timespec MTime(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

// Makes a folder the current directory for the object's lifetime.
class TCurrentDir {
public:
    explicit TCurrentDir(const std::filesystem::path& dir) : old_(GetCurrentDir()) {
        if (chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed");
    }
    ~TCurrentDir() { [[maybe_unused]] const int rc = chdir(old_.c_str()); }
    TCurrentDir(const TCurrentDir&) = delete;
    TCurrentDir& operator=(const TCurrentDir&) = delete;

private:
    std::string old_;
};

// Sets (or, with nullptr, unsets) an environment variable for one scope.
class TEnvVar {
public:
    TEnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~TEnvVar() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    TEnvVar(const TEnvVar&) = delete;
    TEnvVar& operator=(const TEnvVar&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// An existing folder that nothing can be written into while the object
// lives: a read-only file system mounted over it where the test runs as root
// (root writes through any permission), else no write permission. Reason()
// is the Spanish reason a user then reads; empty when neither could be set.
class TUnwritableFolder {
public:
    explicit TUnwritableFolder(const std::string& path) : path_(path) {
        if (geteuid() == 0) {
            if (mount("lumbrel-test", path.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0) {
                mounted_ = true;
                reason_ = "el disco es de solo lectura";
            }
        } else if (chmod(path.c_str(), 0555) == 0) {
            reason_ = "no hay permiso";
        }
    }
    ~TUnwritableFolder() {
        if (mounted_)
            umount2(path_.c_str(), MNT_DETACH);
        else if (!reason_.empty())
            chmod(path_.c_str(), 0755);
    }
    TUnwritableFolder(const TUnwritableFolder&) = delete;
    TUnwritableFolder& operator=(const TUnwritableFolder&) = delete;
    const std::string& Reason() const { return reason_; }

private:
    std::string path_;
    std::string reason_;
    bool mounted_ = false;
};

} // namespace lumbrel::test
