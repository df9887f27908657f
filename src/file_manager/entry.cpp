#include "file_manager/entry.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>

#include "common/utf8.hpp"
#include "file_manager/paths.hpp"
#include "file_manager/text.hpp"

namespace velto::file_manager {
namespace {

constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME;

std::uint64_t unix_seconds(const struct statx_timestamp& t) {
    if (t.tv_sec < 0 || t.tv_nsec >= 1'000'000'000u)
        return 0;
    return static_cast<std::uint64_t>(t.tv_sec);
}

std::optional<FileEntry> build(int dirfd, const char* name, std::string_view last,
                               std::string_view path_bytes) {
    struct statx own{};
    if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kStatxMask, &own) != 0)
        return std::nullopt;

    FileEntry e;
    e.link = S_ISLNK(own.stx_mode);
    const struct statx* meta = &own;
    struct statx target{};
    if (e.link && ::statx(dirfd, name, AT_NO_AUTOMOUNT, kStatxMask, &target) == 0)
        meta = &target;

    e.dir = S_ISDIR(meta->stx_mode);
    e.size = e.dir ? 0 : meta->stx_size;
    e.modified = (meta->stx_mask & STATX_MTIME) ? unix_seconds(meta->stx_mtime) : 0;
    e.created = (meta->stx_mask & STATX_BTIME) ? unix_seconds(meta->stx_btime) : 0;
    e.readonly = (meta->stx_mode & 0222) == 0;

    e.path = lossy_utf8(path_bytes);
    if (!last.empty()) {
        e.name = lossy_utf8(last);
        e.hidden = e.name[0] == '.';
        if (auto ext = extension_of(e.name))
            e.ext = lower_case(*ext);
    } else {
        e.name = e.path;
    }
    return e;
}

void append_key(std::string& out, std::string_view key) {
    out.push_back('"');
    out.append(key);
    out.append("\":");
}

void append_bool(std::string& out, std::string_view key, bool v) {
    append_key(out, key);
    out.append(v ? "true" : "false");
}

void append_number(std::string& out, std::string_view key, std::uint64_t v) {
    append_key(out, key);
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

}  // namespace

std::optional<FileEntry> file_entry(std::string_view path) {
    std::string p(path);
    auto last = file_name(path);
    return build(AT_FDCWD, p.c_str(), last.value_or(std::string_view{}), path);
}

std::optional<FileEntry> file_entry_at(int dirfd, const char* name, std::string_view name_bytes,
                                       std::string_view path) {
    return build(dirfd, name, name_bytes, path);
}

nlohmann::json to_json(const FileEntry& e) {
    return nlohmann::json{
        {"created", e.created}, {"dir", e.dir},       {"ext", e.ext},
        {"hidden", e.hidden},   {"link", e.link},     {"modified", e.modified},
        {"name", e.name},       {"path", e.path},     {"readonly", e.readonly},
        {"size", e.size},
    };
}

void append_json(std::string& out, const FileEntry& e) {
    out.push_back('{');
    append_number(out, "created", e.created);
    out.push_back(',');
    append_bool(out, "dir", e.dir);
    out.push_back(',');
    append_key(out, "ext");
    append_json_string(out, e.ext);
    out.push_back(',');
    append_bool(out, "hidden", e.hidden);
    out.push_back(',');
    append_bool(out, "link", e.link);
    out.push_back(',');
    append_number(out, "modified", e.modified);
    out.push_back(',');
    append_key(out, "name");
    append_json_string(out, e.name);
    out.push_back(',');
    append_key(out, "path");
    append_json_string(out, e.path);
    out.push_back(',');
    append_bool(out, "readonly", e.readonly);
    out.push_back(',');
    append_number(out, "size", e.size);
    out.push_back('}');
}

}  // namespace velto::file_manager
