#include "scanner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "common/unique_fd.hpp"
#include "common/utf8.hpp"
#include "messages.hpp"
#include "signatures.hpp"

namespace velto::security_suite {

namespace {

struct DirEntry {
    std::string name;
    unsigned char type; // d_type
};

KnownKind kind_of(unsigned char d_type) {
    switch (d_type) {
    case DT_REG:
        return KnownKind::regular;
    case DT_FIFO:
    case DT_CHR:
    case DT_BLK:
    case DT_SOCK:
        return KnownKind::not_a_file;
    default:
        return KnownKind::unknown; // DT_LNK, DT_UNKNOWN
    }
}

// Opens the folder, tells its identity and reads its listing whole, then closes
// it. False when it cannot be opened. Entries the listing cannot give are skipped.
bool read_folder(const char* path, dev_t& dev, ino_t& ino, std::vector<DirEntry>& entries) {
    UniqueFd fd(::open(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return false;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return false;
    dev = st.st_dev;
    ino = st.st_ino;
    DIR* dir = ::fdopendir(fd.get());
    if (dir == nullptr)
        return false;
    fd.release(); // the stream owns it now; closedir closes it
    while (dirent* e = ::readdir(dir)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))
            continue;
        entries.push_back(DirEntry{n, e->d_type});
    }
    ::closedir(dir);
    return true;
}

bool names_folder(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Appends "/" unless the path already ends in one.
void append_separator(std::string& path) {
    if (path.empty() || path.back() != '/')
        path.push_back('/');
}

class TreeWalk {
  public:
    TreeWalk(uint64_t& scanned, std::vector<Finding>& findings)
        : m_scanned(scanned), m_findings(findings) {}

    // `path` is grown and shrunk back in place as the walk goes down and up.
    void visit(std::string& path, unsigned char d_type) {
        switch (d_type) {
        case DT_DIR:
            walk_folder(path);
            return;
        case DT_LNK:
        case DT_UNKNOWN:
            if (names_folder(path.c_str()))
                walk_folder(path);
            else
                test_file(path, KnownKind::unknown);
            return;
        default:
            test_file(path, kind_of(d_type));
        }
    }

  private:
    void test_file(const std::string& path, KnownKind kind) {
        ++m_scanned;
        if (auto name = m_matcher.match_path(path.c_str(), kind))
            m_findings.push_back(Finding{path, std::string(*name)});
    }

    void walk_folder(std::string& path) {
        dev_t dev;
        ino_t ino;
        std::vector<DirEntry> entries;
        if (!read_folder(path.c_str(), dev, ino, entries))
            return;
        // A folder already on the way down from the root is reached through a link
        // cycle: walking it again would never end.
        const auto id = std::make_pair(dev, ino);
        if (std::find(m_ancestors.begin(), m_ancestors.end(), id) != m_ancestors.end())
            return;
        m_ancestors.push_back(id);
        const std::size_t base = path.size();
        append_separator(path);
        const std::size_t stem = path.size();
        for (const DirEntry& e : entries) {
            path.resize(stem);
            path += e.name;
            visit(path, e.type);
        }
        path.resize(base);
        m_ancestors.pop_back();
    }

    uint64_t& m_scanned;
    std::vector<Finding>& m_findings;
    SignatureMatcher m_matcher;
    std::vector<std::pair<dev_t, ino_t>> m_ancestors;
};

} // namespace

void scan_path(std::string_view path, uint64_t& scanned, std::vector<Finding>& findings) {
    if (path.find('\0') != std::string_view::npos) {
        // No file has such a name: it counts as a path that does not exist.
        ++scanned;
        return;
    }
    TreeWalk walk(scanned, findings);
    std::string p(path);
    walk.visit(p, DT_UNKNOWN);
}

UsbScan usb_scan(std::string_view path) {
    UsbScan result;
    if (path.find('\0') != std::string_view::npos)
        return result;
    std::string folder(path);
    if (!names_folder(folder.c_str()))
        return result;
    dev_t dev;
    ino_t ino;
    std::vector<DirEntry> entries;
    if (!read_folder(folder.c_str(), dev, ino, entries))
        return result;
    SignatureMatcher matcher;
    append_separator(folder);
    const std::size_t stem = folder.size();
    for (const DirEntry& e : entries) {
        ++result.scanned;
        folder.resize(stem);
        folder += e.name;
        KnownKind kind = e.type == DT_DIR ? KnownKind::not_a_file : kind_of(e.type);
        if (auto name = matcher.match_path(folder.c_str(), kind))
            result.infected.push_back(Finding{folder, std::string(*name)});
    }
    return result;
}

Result<std::string> scan_root(std::string_view mode, const std::optional<std::string>& custom_path,
                              const char* home) {
    if (mode == "quick" || mode == "full") {
        if (home == nullptr || !is_valid_utf8(home))
            return std::string(".");
        return std::string(home);
    }
    if (mode == "custom")
        return custom_path.value_or(".");
    return fail(messages::unknown_scan_mode());
}

} // namespace velto::security_suite
