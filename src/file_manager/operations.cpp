#include "file_manager/operations.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <utility>

#include "common/os_error.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8.hpp"
#include "common/write_all.hpp"
#include "file_manager/messages.hpp"
#include "file_manager/paths.hpp"
#include "file_manager/trash.hpp"

namespace velto::file_manager {
namespace {

// Bytes asked of one copy_file_range call (1 GiB): the kernel caps a call lower
// anyway; the loop runs to the end of the file.
constexpr size_t kCopyChunk = size_t{1} << 30;
// Buffer of the read/write fallback (128 KiB).
constexpr size_t kCopyBuffer = size_t{128} << 10;

bool exists_no_follow(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The path for candidate number n (1 = the wanted path itself).
std::string candidate_path(std::string_view wanted, std::string_view name, int n) {
    if (n < kFirstNumber)
        return std::string(wanted);
    return join_path(parent_path(wanted).value_or(std::string_view{}), numbered_name(name, n));
}

// Tries `create(candidate)` for the wanted path and then each numbered path until
// one succeeds; `create` returns 0 or an errno, EEXIST meaning "taken".
template <class Create> Result<std::string> create_free(std::string_view wanted, Create create) {
    auto name = file_name(wanted);
    const int last = name ? kLastNumber : 1;
    for (int n = 1; n <= last; n = n < kFirstNumber ? kFirstNumber : n + 1) {
        std::string candidate = candidate_path(wanted, name.value_or(""), n);
        // Taken names are passed over without a failed creation; the creation
        // decides in the end, so a name taken in between is skipped too.
        if (n >= kFirstNumber && exists_no_follow(candidate))
            continue;
        int err = create(candidate);
        if (err == 0)
            return candidate;
        if (err != EEXIST)
            return os_error(err);
    }
    return os_error(EEXIST);
}

// mkdir -p: every missing folder of `path` (0777 less the umask); existing
// folders, or links to them, are fine.
Result<void> make_dirs(std::string_view path) {
    if (path.empty())
        return {};
    std::string p(path);
    if (::mkdir(p.c_str(), 0777) == 0)
        return {};
    int err = errno;
    if (err == ENOENT) {
        // The parent's text is always shorter, so this ends at "/" or "".
        auto parent = parent_path(path);
        if (parent && !parent->empty()) {
            VELTO_TRY(make_dirs(*parent));
            if (::mkdir(p.c_str(), 0777) == 0)
                return {};
            err = errno;
        }
    }
    struct stat st;
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return {};
    return os_error(err);
}

// renameat2 with RENAME_NOREPLACE; where the file system lacks it (EINVAL), a
// check for anything at `to` and a plain rename. Returns 0 or an errno.
int rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    int err = errno;
    if (err != EINVAL && err != ENOSYS)
        return err;
    if (exists_no_follow(to))
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::string real_path(const std::string& path) {
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r)
        return {};
    std::string out(r);
    std::free(r);
    return out;
}

// `path` made absolute and resolved as far as it exists: the real path of its
// longest existing prefix, then the rest lexically (those folders do not exist,
// so no link stands behind them). "" when even that cannot be done.
std::string resolve_as_far_as_exists(std::string_view path) {
    std::string abs(path);
    if (abs.empty() || abs[0] != '/') {
        char* cwd = ::getcwd(nullptr, 0);
        if (!cwd)
            return {};
        abs = join_path(cwd, path);
        std::free(cwd);
    }
    auto parts = components(abs);
    for (size_t k = parts.size(); k > 0; --k) {
        std::string prefix;
        for (size_t i = 0; i < k; ++i)
            prefix = i == 0 ? std::string(parts[0].text) : join_path(prefix, parts[i].text);
        std::string real = real_path(prefix);
        if (real.empty())
            continue;
        std::string rest = real;
        for (size_t i = k; i < parts.size(); ++i)
            rest = join_path(rest, parts[i].text);
        return normalize_lexically(rest);
    }
    return {};
}

// Whether `dest` lies inside `source` by real paths. `follow_last`: the source's
// own last component is resolved too (a copy follows a link given as source; a
// rename moves the link itself).
bool inside_by_real_path(const std::string& source, std::string_view dest, bool follow_last) {
    std::string src;
    if (follow_last) {
        src = real_path(source);
    } else {
        auto name = file_name(source);
        auto parent = parent_path(source);
        if (!name || !parent)
            return false;
        std::string real_parent = real_path(parent->empty() ? "." : std::string(*parent));
        if (!real_parent.empty())
            src = join_path(real_parent, *name);
    }
    if (src.empty())
        return false; // the operation itself will report why the source is missing
    std::string real_dest = resolve_as_far_as_exists(dest);
    return !real_dest.empty() && path_starts_with(real_dest, src);
}

using FileId = std::pair<dev_t, ino_t>;

struct OpenedSource {
    UniqueFd fd;
    struct stat st {};
};

// Opens a copy source, following links. Its type is checked before opening and
// again on what was opened, so that a pipe, socket or device is refused
// ("Invalid argument (os error 22)") without ever being opened for reading, and
// opening never waits (O_NONBLOCK).
Result<OpenedSource> open_source(int dirfd, const char* name) {
    OpenedSource src;
    if (::fstatat(dirfd, name, &src.st, 0) != 0)
        return os_error(errno);
    const bool dir = S_ISDIR(src.st.st_mode);
    if (!dir && !S_ISREG(src.st.st_mode))
        return os_error(EINVAL);
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (dir ? O_DIRECTORY : 0);
    src.fd = UniqueFd(::openat(dirfd, name, flags));
    if (!src.fd)
        return os_error(errno);
    struct stat now;
    if (::fstat(src.fd.get(), &now) != 0)
        return os_error(errno);
    if ((now.st_mode & S_IFMT) != (src.st.st_mode & S_IFMT))
        return os_error(EINVAL);
    src.st = now;
    return src;
}

Result<void> copy_bytes(int from, int to) {
    bool use_range = true;
    std::string buf;
    while (true) {
        if (use_range) {
            ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, kCopyChunk, 0);
            if (n > 0)
                continue;
            if (n == 0)
                return {};
            if (errno == EINTR)
                continue;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
                errno != EPERM)
                return os_error(errno);
            use_range = false; // not between these two: go on with plain reads
            buf.resize(kCopyBuffer);
        }
        ssize_t n = ::read(from, buf.data(), buf.size());
        if (n == 0)
            return {};
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return os_error(errno);
        }
        VELTO_TRY(write_all(to, std::string_view(buf.data(), static_cast<size_t>(n))));
    }
}

class TreeCopy {
  public:
    explicit TreeCopy(bool durable) : m_durable(durable) {}

    // Copies `source` (links followed) into the open folder `dest_fd` as `wanted`,
    // or the next free numbered name when `numbered`.
    Result<void> copy(OpenedSource src, int dest_fd, std::string_view wanted, bool numbered) {
        const int last = numbered ? kLastNumber : 1;
        for (int n = 1; n <= last; n = n < kFirstNumber ? kFirstNumber : n + 1) {
            std::string name = numbered_name(wanted, n);
            struct stat st;
            if (n >= kFirstNumber &&
                ::fstatat(dest_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                continue;
            auto made = create(src, dest_fd, name);
            if (!made && made.error().code == EEXIST)
                continue;
            if (!made)
                return made.error();
            return fill(std::move(src), std::move(*made));
        }
        return os_error(EEXIST);
    }

  private:
    // Creates the target: an empty file that nothing else can be behind
    // (O_EXCL|O_NOFOLLOW), or a new folder.
    Result<UniqueFd> create(const OpenedSource& src, int dest_fd, const std::string& name) {
        if (S_ISREG(src.st.st_mode)) {
            UniqueFd fd(::openat(dest_fd, name.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 src.st.st_mode & 0777));
            if (!fd)
                return os_error(errno);
            return fd;
        }
        if (m_ancestors.contains(id(src.st)) || m_created.contains(id(src.st)))
            return os_error(ELOOP);
        if (::mkdirat(dest_fd, name.c_str(), 0777) != 0)
            return os_error(errno);
        UniqueFd fd(
            ::openat(dest_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd)
            return os_error(errno);
        struct stat st;
        if (::fstat(fd.get(), &st) != 0)
            return os_error(errno);
        m_created.insert(id(st));
        return fd;
    }

    Result<void> fill(OpenedSource src, UniqueFd target) {
        if (S_ISREG(src.st.st_mode)) {
            VELTO_TRY(copy_bytes(src.fd.get(), target.get()));
            if (::fchmod(target.get(), src.st.st_mode & 07777) != 0)
                return os_error(errno);
        } else {
            VELTO_TRY(fill_folder(std::move(src), target.get()));
        }
        if (m_durable && ::fsync(target.get()) != 0)
            return os_error(errno);
        if (::close(target.release()) != 0)
            return os_error(errno);
        return {};
    }

    Result<void> fill_folder(OpenedSource src, int target_fd) {
        const FileId self = id(src.st);
        DIR* dir = ::fdopendir(src.fd.get());
        if (!dir)
            return os_error(errno);
        src.fd.release(); // owned by `dir` now
        m_ancestors.insert(self);
        Result<void> outcome;
        while (struct dirent* d = ::readdir(dir)) {
            std::string_view name = d->d_name;
            if (name == "." || name == "..")
                continue;
            auto child = open_source(::dirfd(dir), d->d_name);
            if (!child) {
                outcome = child.error();
                break;
            }
            outcome = copy(std::move(*child), target_fd, name, false);
            if (!outcome)
                break;
        }
        m_ancestors.erase(self);
        ::closedir(dir);
        return outcome;
    }

    static FileId id(const struct stat& st) { return {st.st_dev, st.st_ino}; }

    bool m_durable;
    std::set<FileId> m_ancestors; // source folders on the path from the top
    std::set<FileId> m_created;   // folders this copy made: never read as sources
};

// Copies `source` into folder `dest` under its last component `name` (or the next
// free numbered one). For a folder source the destination is created when missing.
Result<void> copy_to_folder(const std::string& source, std::string_view dest, std::string_view name,
                            bool durable) {
    OpenedSource src = VELTO_TRY(open_source(AT_FDCWD, source.c_str()));
    if (S_ISDIR(src.st.st_mode))
        VELTO_TRY(make_dirs(dest));
    std::string d(dest);
    UniqueFd dest_fd(::open(d.empty() ? "." : d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dest_fd)
        return os_error(errno);
    TreeCopy tree(durable);
    VELTO_TRY(tree.copy(std::move(src), dest_fd.get(), name, true));
    if (durable && ::fsync(dest_fd.get()) != 0)
        return os_error(errno);
    return {};
}

} // namespace

std::string numbered_name(std::string_view name, int n) {
    if (n < kFirstNumber)
        return std::string(name);
    std::string stem(stem_of(name));
    std::string out = stem + " (" + std::to_string(n) + ")";
    if (auto ext = extension_of(name)) {
        out.push_back('.');
        out.append(*ext);
    }
    return out;
}

std::string free_path(std::string_view wanted) {
    std::string p(wanted);
    if (!exists_no_follow(p))
        return p;
    auto name = file_name(wanted);
    if (!name)
        return p;
    std::string lossy = lossy_utf8(*name);
    for (int n = kFirstNumber; n <= kLastNumber; ++n) {
        std::string candidate = candidate_path(wanted, lossy, n);
        if (!exists_no_follow(candidate))
            return candidate;
    }
    return p;
}

Result<std::string> new_file(std::string_view path) {
    return create_free(path, [](const std::string& candidate) {
        int fd =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return errno;
        ::close(fd);
        return 0;
    });
}

Result<std::string> make_folder(std::string_view path) {
    auto make = [](const std::string& candidate) {
        return ::mkdir(candidate.c_str(), 0777) == 0 ? 0 : errno;
    };
    auto made = create_free(path, make);
    if (made || made.error().code != ENOENT)
        return made;
    // Folders are missing on the way: make them as mkdir -p does, then try again.
    if (auto parent = parent_path(path); parent && !parent->empty())
        VELTO_TRY(make_dirs(*parent));
    return create_free(path, make);
}

Result<std::string> rename_entry(std::string_view path, std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos)
        return fail(std::string(messages::kInvalidName));
    std::string target = with_file_name(path, name);
    struct stat st;
    if (::stat(target.c_str(), &st) == 0 || ::lstat(target.c_str(), &st) == 0)
        return fail(std::string(messages::kNameTaken));
    int err = rename_no_replace(std::string(path), target);
    if (err == EEXIST)
        return fail(std::string(messages::kNameTaken));
    if (err != 0)
        return os_error(err);
    return target;
}

Result<std::size_t> copy_into(const std::vector<std::string>& sources, std::string_view dest) {
    for (const std::string& source : sources) {
        auto name = file_name(source);
        if (!name)
            return fail(std::string(messages::kBadSource));
        if (path_starts_with(dest, source) || inside_by_real_path(source, dest, true))
            return fail(std::string(messages::kCopyIntoItself));
        VELTO_TRY(copy_to_folder(source, dest, *name, false));
    }
    return sources.size();
}

Result<std::size_t> move_into(const std::vector<std::string>& sources, std::string_view dest) {
    for (const std::string& source : sources) {
        auto name = file_name(source);
        if (!name)
            return fail(std::string(messages::kBadSource));
        if (path_starts_with(dest, source) || inside_by_real_path(source, dest, false))
            return fail(std::string(messages::kMoveIntoItself));

        const std::string wanted = join_path(dest, *name);
        int err = EEXIST;
        for (int n = 1; n <= kLastNumber && err == EEXIST;
             n = n < kFirstNumber ? kFirstNumber : n + 1)
            err = rename_no_replace(source, candidate_path(wanted, *name, n));
        if (err == 0)
            continue;
        if (err == EEXIST)
            return os_error(EEXIST); // every numbered name is taken

        // The rename failed (another file system, most often): copy, make the copy
        // durable, and only then put the source in the trash. The copy follows a
        // link given as source, so check "into itself" for its target too.
        if (inside_by_real_path(source, dest, true))
            return fail(std::string(messages::kMoveIntoItself));
        VELTO_TRY(copy_to_folder(source, dest, *name, true));
        VELTO_TRY(trash_paths({source}));
    }
    return sources.size();
}

} // namespace velto::file_manager
