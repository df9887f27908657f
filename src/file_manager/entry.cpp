/*
 * Gathers a file's metadata with statx into a record and turns that record into JSON in two ways.
 * The lookup functions prepare the folder, the name and the lossy path; fill does the work for
 * them all and leaves the record untouched if the first statx fails. to_json builds a value while
 * append_json writes text directly, so the two must change together to keep giving the same bytes.
 */
#include "file_manager/entry.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>

#include "common/json_string.hpp"
#include "common/utf8.hpp"
#include "file_manager/paths.hpp"
#include "file_manager/text.hpp"

namespace velto::file_manager {
namespace {

// Birth time is outside the basic set and has to be asked for by itself.
constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME;

std::uint64_t unix_seconds(const struct statx_timestamp& t) {
    // A time before 1970 would wrap in the cast: -1 would become 18446744073709551615.
    if (t.tv_sec < 0 || t.tv_nsec >= 1'000'000'000u)
        return 0;
    return static_cast<std::uint64_t>(t.tv_sec);
}

// `last` is the lossy last component ("" when the path has none), `path` the
// lossy path.
bool fill(FileEntry& e, int dirfd, const char* name, std::string last, std::string path) {
    struct statx own {};
    if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kStatxMask, &own) != 0)
        return false;

    e.link = S_ISLNK(own.stx_mode);
    const struct statx* meta = &own;
    struct statx target {};
    if (e.link && ::statx(dirfd, name, AT_NO_AUTOMOUNT, kStatxMask, &target) == 0)
        meta = &target;

    e.dir = S_ISDIR(meta->stx_mode);
    e.size = e.dir ? 0 : meta->stx_size;
    // A file system may leave a time out; stx_mask tells which fields hold a real value.
    e.modified = (meta->stx_mask & STATX_MTIME) ? unix_seconds(meta->stx_mtime) : 0;
    e.created = (meta->stx_mask & STATX_BTIME) ? unix_seconds(meta->stx_btime) : 0;
    // Looks at the write bits of owner, group and others, not at this process's rights: 0444 is
    // readonly, 0644 is not.
    e.readonly = (meta->stx_mode & 0222) == 0;

    e.path = std::move(path);
    if (!last.empty()) {
        e.name = std::move(last);
        e.hidden = e.name[0] == '.';
        // Without an extension e.ext is not assigned, so a reused record would keep its old one.
        if (auto ext = extension_of(e.name))
            e.ext = lower_case(*ext);
    } else {
        e.name = e.path;
    }
    return true;
}

std::optional<FileEntry> build(int dirfd, const char* name, std::string last, std::string path) {
    FileEntry e;
    if (!fill(e, dirfd, name, std::move(last), std::move(path)))
        return std::nullopt;
    return e;
}

void append_number(std::string& out, std::uint64_t v) {
    // The largest 64-bit value has 20 digits, so to_chars cannot run out of room and its error
    // code goes unread.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

} // namespace

std::string lossy_text(std::string_view bytes) {
    // The unsigned type matters: as a signed char no byte would reach 0x80, and invalid UTF-8
    // would pass through.
    for (unsigned char c : bytes)
        if (c >= 0x80)
            return lossy_utf8(bytes);
    return std::string(bytes);
}

std::optional<FileEntry> file_entry(std::string_view path) {
    // A string_view need not end in NUL, which statx requires.
    std::string p(path);
    auto last = file_name(path);
    return build(AT_FDCWD, p.c_str(), last ? lossy_text(*last) : std::string(), lossy_text(path));
}

std::optional<FileEntry> file_entry_at(int dirfd, const char* name, std::string_view name_bytes,
                                       std::string_view path) {
    return build(dirfd, name, lossy_text(name_bytes), lossy_text(path));
}

bool file_entry_in(FileEntry& out, int dirfd, const char* name, std::string_view lossy_dir) {
    std::string last = lossy_text(name);
    std::string path = join_path(lossy_dir, last);
    return fill(out, dirfd, name, std::move(last), std::move(path));
}

nlohmann::json to_json(const FileEntry& e) {
    // nlohmann::json sorts object keys itself, so the order is free here; append_json has to place
    // a new key by hand.
    return nlohmann::json{
        {"created", e.created},   {"dir", e.dir},           {"ext", e.ext},   {"hidden", e.hidden},
        {"link", e.link},         {"modified", e.modified}, {"name", e.name}, {"path", e.path},
        {"readonly", e.readonly}, {"size", e.size},
    };
}

void append_json(std::string& out, const FileEntry& e) {
    // Keys in byte order, each with the punctuation before its value; a flag and
    // the key after it go in one piece.
    static constexpr std::string_view kDir[] = {",\"dir\":false,\"ext\":",
                                                ",\"dir\":true,\"ext\":"};
    static constexpr std::string_view kHiddenLink[] = {
        ",\"hidden\":false,\"link\":false,\"modified\":",
        ",\"hidden\":false,\"link\":true,\"modified\":",
        ",\"hidden\":true,\"link\":false,\"modified\":",
        ",\"hidden\":true,\"link\":true,\"modified\":",
    };
    static constexpr std::string_view kReadonly[] = {",\"readonly\":false,\"size\":",
                                                     ",\"readonly\":true,\"size\":"};
    out.append("{\"created\":");
    append_number(out, e.created);
    out.append(kDir[e.dir]);
    append_json_string(out, e.ext);
    // The two flags pick one of four pieces: hidden without link gives 1 * 2 + 0 = 2, the third.
    out.append(kHiddenLink[e.hidden * 2 + e.link]);
    append_number(out, e.modified);
    out.append(",\"name\":");
    append_json_string(out, e.name);
    out.append(",\"path\":");
    append_json_string(out, e.path);
    out.append(kReadonly[e.readonly]);
    append_number(out, e.size);
    out.push_back('}');
}

std::size_t json_size_hint(const FileEntry& e) {
    // The keys, punctuation and the longest values of the fixed fields (three
    // 20-digit numbers, four "false") come to under 200 bytes; texts are counted
    // as they are (escapes are rare in file names).
    return 200 + e.name.size() + e.path.size() + e.ext.size();
}

} // namespace velto::file_manager
