#pragma once
// A private temporary folder for one test, removed with everything in it when the
// test ends, and small makers of the files a test needs in it. The tests of every
// module share this one.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace velto::test {

class TempTree {
  public:
    // A new folder under `base`, or TMPDIR, or /tmp. Its mode is 0700 (mkdtemp):
    // a test that drops to another user opens it up itself.
    explicit TempTree(std::string base = {}) {
        if (base.empty()) {
            const char* tmp = std::getenv("TMPDIR");
            base = tmp && *tmp ? tmp : "/tmp";
        }
        std::string templ = base + "/velto-test-XXXXXX";
        if (!::mkdtemp(templ.data()))
            throw std::runtime_error("mkdtemp failed under " + base);
        m_root = templ;
    }
    ~TempTree() {
        namespace fs = std::filesystem;
        std::error_code ec;
        // Folders a test made unreadable or unwritable must be opened again first,
        // or their contents stay behind. Links are not followed.
        for (auto it = fs::recursive_directory_iterator(
                 m_root, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::permissions(m_root, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_root, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return m_root; }
    // The path of `rel` in the tree; the root for "".
    std::string path(const std::string& rel) const {
        return rel.empty() ? m_root : m_root + "/" + rel;
    }

    // Each maker below creates the missing folders on the way and returns the path.
    std::string dir(const std::string& rel) const {
        std::filesystem::create_directories(path(rel));
        return path(rel);
    }
    std::string file(const std::string& rel, const std::string& content = {}) const {
        make_parent(rel);
        std::ofstream out(path(rel), std::ios::binary | std::ios::trunc);
        if (!out)
            throw std::runtime_error("cannot write " + path(rel));
        out << content;
        if (!out.flush())
            throw std::runtime_error("cannot write " + path(rel));
        return path(rel);
    }
    // A stand-in program: `script` (with its "#!" line) in a file of mode 0755.
    std::string program(const std::string& rel, const std::string& script) const {
        file(rel, script);
        if (::chmod(path(rel).c_str(), 0755) != 0)
            throw std::runtime_error("chmod failed: " + path(rel));
        return path(rel);
    }
    // A symbolic link holding `target` exactly as given.
    std::string link(const std::string& rel, const std::string& target) const {
        make_parent(rel);
        if (::symlink(target.c_str(), path(rel).c_str()) != 0)
            throw std::runtime_error("symlink failed: " + path(rel));
        return path(rel);
    }
    std::string fifo(const std::string& rel) const {
        make_parent(rel);
        if (::mkfifo(path(rel).c_str(), 0644) != 0)
            throw std::runtime_error("mkfifo failed: " + path(rel));
        return path(rel);
    }
    // A bound unix-domain socket left in place (its descriptor closed).
    std::string socket(const std::string& rel) const {
        make_parent(rel);
        std::string p = path(rel);
        sockaddr_un addr{};
        if (p.size() >= sizeof addr.sun_path)
            throw std::runtime_error("socket path too long: " + p);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0)
            throw std::runtime_error("socket failed: " + p);
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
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
            throw std::runtime_error("truncate failed: " + path(rel));
        return path(rel);
    }

  private:
    void make_parent(const std::string& rel) const {
        std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
    }

    std::string m_root;
};

} // namespace velto::test
