#pragma once
// Small real trees in a private temporary folder for the file-manager tests, and
// running a check with the rights of another user.

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "support/temp_tree.hpp"

namespace velto::file_manager::test {

// The temporary tree that the tests of every module share.
using velto::test::TempTree;

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return std::move(s).str();
}

inline bool exists_no_follow(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Runs `body` in a child process with the rights of "nobody" (uid and gid 65534,
// no supplementary groups) and returns the text it produced; root would pass
// every permission check. "child failed" when the child could not drop rights.
inline std::string as_nobody(const std::function<std::string()>& body) {
    int pipefd[2];
    if (::pipe(pipefd) != 0)
        return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipefd[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(3);
        std::string out = body();
        ssize_t ignored = ::write(pipefd[1], out.data(), out.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipefd[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed";
    return out;
}

} // namespace velto::file_manager::test
