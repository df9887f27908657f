/*
 * Moves file content between disk and the entry map in SuiteData, which is shared state that the
 * caller's lock must guard. Quarantining reads the source whole, stores bytes and original path
 * under the name derived from that path, then writes a disk copy whose outcome is not reported.
 * Restoring writes the bytes held in memory back to the original path and drops the entry only
 * once that has succeeded. Listing and deleting work on the map alone.
 */
#include "quarantine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "common/unique_fd.hpp"
#include "common/utf8.hpp"
#include "common/write_all.hpp"
#include "messages.hpp"

namespace velto::security_suite {

namespace {

// Growth step once a file turns out longer than its size said when opened.
constexpr std::size_t kGrowStep = std::size_t{1} << 20;

struct ReadFile {
    std::string content;
    mode_t mode = 0;
};

Result<ReadFile> read_regular_file(const std::string& path) {
    // c_str() ends at the first NUL, so a path such as "a\0b" would otherwise open "a".
    if (path.find('\0') != std::string::npos)
        return fail(messages::cannot_read_file());
    struct stat st;
    // Checked before opening: opening some devices acts on them.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(messages::cannot_read_file());
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // The path may name something else by now, so the type, size and mode used below come from the
    // opened descriptor.
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(messages::cannot_read_file(), errno);
    ReadFile out;
    out.mode = st.st_mode;
    // The size reported by the file drives the allocation, so a huge one can throw here; both
    // exceptions become an ordinary ENOMEM failure.
    try {
        std::string& content = out.content;
        content.resize(static_cast<std::size_t>(st.st_size));
        std::size_t used = 0;
        while (true) {
            // Growing a full buffer keeps the read length above zero, so a return of 0 can only
            // mean end of file. A 10-byte file fills its buffer, grows it by 1 MiB, reads 0 and is
            // cut back to 10; a file reporting size 0 is still read to its end.
            if (used == content.size())
                content.resize(content.size() + kGrowStep);
            ssize_t n = ::read(fd.get(), content.data() + used, content.size() - used);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return fail(messages::cannot_read_file(), errno);
            }
            if (n == 0)
                break;
            used += static_cast<std::size_t>(n);
        }
        content.resize(used);
        content.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        return fail(messages::cannot_read_file(), ENOMEM);
    } catch (const std::length_error&) {
        return fail(messages::cannot_read_file(), ENOMEM);
    }
    return out;
}

// Best effort: the command succeeds whether or not the copy exists.
void write_copy(const std::string& folder, const std::string& name, std::string_view content,
                mode_t mode) {
    if (folder.empty())
        return; // an empty setting would put the copy at the file-system root
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::string target = folder;
    if (target.empty() || target.back() != '/')
        target.push_back('/');
    target += name;
    // O_NOFOLLOW: a link planted under the entry's name must not redirect the copy.
    // O_NONBLOCK: a pipe planted there must not stall the caller.
    UniqueFd fd(::open(target.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // The mode given to open is cut by the umask and ignored for an existing file, so it is set
    // here. The mask drops the set-user-ID, set-group-ID and sticky bits: 04755 becomes 0755. A
    // read-only mode does not stop the write, as the descriptor is already open.
    if (::fchmod(fd.get(), mode & 0777) != 0)
        return;
    (void)write_all(fd.get(), content);
}

} // namespace

std::string entry_name(std::string_view path) {
    // The last component that is neither empty nor ".".
    std::string_view last;
    // Works from the right: "/a/b/./" yields "", then ".", then "b", which is taken. "/" runs out
    // of components and ends as "file".
    while (!path.empty()) {
        auto slash = path.rfind('/');
        std::string_view part = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (!part.empty() && part != ".") {
            last = part;
            break;
        }
        if (slash == std::string_view::npos)
            break;
        path = path.substr(0, slash);
    }
    if (last.empty() || last == ".." || !is_valid_utf8(last))
        return "file";
    return std::string(last);
}

Result<Quarantined> quarantine_file(SuiteData& data, const std::string& folder,
                                    const std::string& path) {
    ReadFile file = VELTO_TRY(read_regular_file(path));
    // The size is taken before the content is moved into the entry below.
    Quarantined reply{entry_name(path), file.content.size()};
    QuarantineEntry& entry = data.quarantine[reply.name];
    entry.original = path;
    entry.content = std::move(file.content);
    write_copy(folder, reply.name, entry.content, file.mode);
    return reply;
}

std::vector<ListedEntry> list_quarantine(const SuiteData& data) {
    std::vector<ListedEntry> out;
    out.reserve(data.quarantine.size());
    for (const auto& [name, entry] : data.quarantine)
        out.push_back(ListedEntry{name, entry.original, entry.content.size()});
    return out;
}

Result<std::string> restore_entry(SuiteData& data, const std::string& name) {
    auto it = data.quarantine.find(name);
    if (it == data.quarantine.end())
        return fail(messages::not_quarantined());
    const QuarantineEntry& entry = it->second;
    const std::string& to = entry.original;
    struct stat st;
    // A failing stat is let through, so a deleted original can be created again by the open.
    if (::stat(to.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return fail(messages::cannot_restore());
    // O_NONBLOCK: a pipe put there since the check must not stall the caller.
    UniqueFd fd(
        ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        return fail(messages::cannot_restore(), errno);
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(messages::cannot_restore());
    if (auto written = write_all(fd.get(), entry.content); !written)
        return fail(messages::cannot_restore(), written.error().code);
    // Some file systems report a write error only at close, so the entry must outlive this check.
    if (!fd.close())
        return fail(messages::cannot_restore(), errno);
    // `entry` and `to` refer into the map and dangle after the erase, so the path is moved out
    // first.
    std::string original = std::move(it->second.original);
    data.quarantine.erase(it);
    return original;
}

Result<void> delete_entry(SuiteData& data, const std::string& name) {
    if (data.quarantine.erase(name) == 0)
        return fail(messages::not_quarantined());
    return {};
}

} // namespace velto::security_suite
