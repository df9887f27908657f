#pragma once
// Small real trees in a private temporary folder for the file-manager tests.

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace velto::file_manager::test {

class TempTree {
  public:
    // A new folder (mode 0700) under `base`, or TMPDIR, or /tmp.
    explicit TempTree(std::string base = {}) {
        if (base.empty()) {
            const char* tmp = std::getenv("TMPDIR");
            base = tmp && *tmp ? tmp : "/tmp";
        }
        std::string templ = base + "/velto-fm-XXXXXX";
        if (!::mkdtemp(templ.data()))
            throw std::runtime_error("mkdtemp failed");
        m_root = templ;
    }
    ~TempTree() {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return m_root; }
    std::string path(const std::string& rel) const {
        return rel.empty() ? m_root : m_root + "/" + rel;
    }

    std::string dir(const std::string& rel) const {
        std::filesystem::create_directories(path(rel));
        return path(rel);
    }
    std::string file(const std::string& rel, const std::string& content = {}) const {
        std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
        std::ofstream out(path(rel), std::ios::binary | std::ios::trunc);
        if (!out)
            throw std::runtime_error("cannot write " + path(rel));
        out << content;
        return path(rel);
    }
    std::string link(const std::string& rel, const std::string& target) const {
        if (::symlink(target.c_str(), path(rel).c_str()) != 0)
            throw std::runtime_error("symlink failed: " + path(rel));
        return path(rel);
    }
    std::string fifo(const std::string& rel) const {
        if (::mkfifo(path(rel).c_str(), 0644) != 0)
            throw std::runtime_error("mkfifo failed: " + path(rel));
        return path(rel);
    }
    // A bound unix-domain socket left in place (its descriptor closed).
    std::string socket(const std::string& rel) const {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string p = path(rel);
        std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
        int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::close(fd);
        if (rc != 0)
            throw std::runtime_error("bind failed: " + p);
        return p;
    }
    // A file of `size` bytes (sparse), as `truncate -s` makes it.
    std::string sized(const std::string& rel, off_t size) const {
        file(rel);
        if (::truncate(path(rel).c_str(), size) != 0)
            throw std::runtime_error("truncate failed");
        return path(rel);
    }

  private:
    std::string m_root;
};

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
