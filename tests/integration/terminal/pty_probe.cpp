// Started as the "shell" of a terminal by the tests: reports what it
// inherited, one "key=value" line each, then waits for a line of input.

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

// Prints in one pass the open descriptors with their link targets, the blocked and ignored signal
// masks, the session and foreground state and the arguments, then echoes one input line as "got=".
// The descriptors are listed before the status file is opened, so that file's own descriptor stays
// out of the report.
int main(int argc, char** argv) {
    std::string fds;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        // The listing itself needs a descriptor, which shows up in the directory too; its number
        // is skipped because it was not inherited.
        const int own = ::dirfd(dir);
        while (dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || name == std::to_string(own))
                continue;
            char target[256] = {};
            const std::string link = "/proc/self/fd/" + name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            fds += name + ":" + (n > 0 ? std::string(target, size_t(n)) : "?") + " ";
        }
        ::closedir(dir);
    }
    std::printf("fds=%s\n", fds.c_str());

    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:"))
            std::printf("%s\n", line.c_str());
    }
    std::printf("session_leader=%d\n", ::getsid(0) == ::getpid());
    std::printf("foreground=%d\n", ::tcgetpgrp(STDIN_FILENO) == ::getpgrp());
    std::string args;
    for (int i = 0; i < argc; ++i)
        args += std::string(argv[i]) + "|";
    std::printf("argv=%s\n", args.c_str());
    // Flushed before the blocking read, because the test sends its line after it has seen "argv=".
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    std::printf("got=%s\n", line.c_str());
    return 0;
}
