// Running lumbrel-cli (or any command) through the shell from a test, and the
// settings file such a run reads.
#pragma once

#include "support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace lumbrel::test {

// The text in single quotes for the shell.
inline std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct TRun {
    int status; // -1: ended by a signal
    std::string out, err;
};

// Runs the command with its output into files of dir, read back and removed.
inline TRun RunCommand(const std::string& command, const TempDir& dir) {
    const std::string out = dir / ".out", err = dir / ".err";
    const int r = std::system((command + " >" + ShellQuote(out) + " 2>" + ShellQuote(err)).c_str());
    TRun run{WIFEXITED(r) ? WEXITSTATUS(r) : -1, ReadFileBytes(out), ReadFileBytes(err)};
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return run;
}

// A settings file for a run over *.jpg with that name template and camera
// table, plus extraKeys (whole lines) of the same section.
inline void WriteCliSettings(const std::string& ini, const std::string& nameTemplate,
                             const std::string& table, const std::string& extraKeys = "") {
    WriteFileBytes(ini, "[opcions]\nArxius_a_buscar=*.jpg\nnom_a_gravar=" + nameTemplate +
                            "\nAutors=" + table + "\n" + extraKeys);
}

} // namespace lumbrel::test
