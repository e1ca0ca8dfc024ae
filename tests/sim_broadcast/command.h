// Running an outside tool (the generator, ffprobe, ffmpeg) from a test: its exit status and what
// it wrote to its standard output.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace bcscan {

struct CommandResult {
    int status = -1;  // the exit status; -1 when it did not start or did not exit normally
    std::string output;
};

inline CommandResult runCommand(const std::string& command) {
    CommandResult r;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
        const int st = pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    return r;
}

// A path as one shell word.
inline std::string quoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace bcscan
