// exiftool as a test oracle: one run over many files, every tag with its
// groups and the validation warnings, and the pieces of its answer the
// tests compare.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace lumbrel::test {

inline bool ExiftoolAvailable() {
    return std::system("exiftool -ver >/dev/null 2>&1") == 0;
}

// One exiftool run over all the files: every tag, duplicates numbered, with
// the validation warnings. Keyed by file path.
inline std::map<std::string, nlohmann::json> RunExiftool(const std::vector<std::string>& files) {
    std::vector<std::string> args = {"exiftool", "-j",       "-a",       "-G0:1:4", "-validate",
                                     "-all",     "-warning", "-charset", "UTF8",    "--"};
    args.insert(args.end(), files.begin(), files.end());
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 2);
        ::close(fds[0]);
        ::close(fds[1]);
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp("exiftool", argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::map<std::string, nlohmann::json> result;
    for (const nlohmann::json& entry : nlohmann::json::parse(out))
        result[entry["SourceFile"].get<std::string>()] = entry;
    return result;
}

// The tags of one family-0 group, without the copy numbers' prefix removed.
inline std::map<std::string, nlohmann::json> Group(const nlohmann::json& tags,
                                                   const std::string& group) {
    std::map<std::string, nlohmann::json> r;
    for (const auto& [key, value] : tags.items())
        if (key.rfind(group + ":", 0) == 0) r[key] = value;
    return r;
}

inline std::set<std::string> Warnings(const nlohmann::json& tags) {
    std::set<std::string> r;
    for (const auto& [key, value] : tags.items())
        if (key.rfind("ExifTool:", 0) == 0 && key.ends_with(":Warning")) r.insert(value.dump());
    // The first one has no copy number.
    if (tags.contains("ExifTool:Warning")) r.insert(tags["ExifTool:Warning"].dump());
    return r;
}

// The warnings of the copy that the source did not have.
inline std::set<std::string> NewWarnings(const nlohmann::json& source, const nlohmann::json& copy) {
    const std::set<std::string> old = Warnings(source);
    std::set<std::string> r;
    for (const std::string& w : Warnings(copy))
        if (!old.count(w)) r.insert(w);
    return r;
}

inline std::string Text(const nlohmann::json& tags, const std::string& key) {
    if (!tags.contains(key)) return {};
    const nlohmann::json& v = tags[key];
    return v.is_string() ? v.get<std::string>() : v.dump();
}

// "XMP-group:Name" of an exiftool key "XMP:XMP-group[:CopyN]:Name", or empty.
inline std::string XmpName(const std::string& key) {
    if (key.rfind("XMP:", 0) != 0) return {};
    const size_t group = key.find(':', 4);
    const size_t name = key.rfind(':');
    if (group == std::string::npos) return {};
    return key.substr(4, group - 4) + key.substr(name);
}

// The text of the first XMP property of that "group:name" (any copy number).
inline std::string XmpText(const nlohmann::json& tags, const std::string& name) {
    for (const auto& [key, value] : tags.items())
        if (XmpName(key) == name)
            return value.is_string() ? value.get<std::string>() : value.dump();
    return {};
}

} // namespace lumbrel::test
