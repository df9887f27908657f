#include "file_manager/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "common/utf8.hpp"
#include "file_manager/paths.hpp"
#include "file_manager/text.hpp"

namespace velto::file_manager {
namespace {

// Opens a folder of a walk. Folders below the start were pushed because their own
// type said folder; O_NOFOLLOW keeps a link swapped in meanwhile from leading the
// walk elsewhere. O_NONBLOCK: nothing that is not a folder is ever waited on.
DIR* open_walk_folder(const std::string& path, bool is_start) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
    if (!is_start)
        flags |= O_NOFOLLOW;
    int fd = ::open(path.c_str(), flags);
    if (fd < 0)
        return nullptr;
    DIR* dir = ::fdopendir(fd);
    if (!dir)
        ::close(fd);
    return dir;
}

bool own_type_is_folder(int dirfd, const struct dirent* d) {
    if (d->d_type != DT_UNKNOWN)
        return d->d_type == DT_DIR;
    struct stat st;
    return ::fstatat(dirfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

bool is_dot_or_dotdot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// What a walk's visitor asks for after one entry.
enum class Step { next, descend, stop };

// Walks the tree below `root` depth first, one folder open at a time, and calls
// visit(folder's descriptor, entry, folder's path) for every entry but "." and
// "..". `Step::descend` pushes the entry's folder for a later visit, `Step::stop`
// ends the walk. A folder that cannot be opened is skipped.
template <typename Visit> void walk_tree(std::string_view root, Visit&& visit) {
    std::vector<std::string> stack{std::string(root)};
    bool start = true;
    while (!stack.empty()) {
        std::string folder = std::move(stack.back());
        stack.pop_back();
        DIR* dir = open_walk_folder(folder, start);
        start = false;
        if (!dir)
            continue;
        const int fd = ::dirfd(dir);
        Step step = Step::next;
        while (struct dirent* d = ::readdir(dir)) {
            if (is_dot_or_dotdot(d->d_name))
                continue;
            step = visit(fd, *d, folder);
            if (step == Step::stop)
                break;
            if (step == Step::descend)
                stack.push_back(join_path(folder, d->d_name));
        }
        ::closedir(dir);
        if (step == Step::stop)
            return;
    }
}

} // namespace

SearchResult search_tree(std::string_view root, std::string_view query, std::size_t limit,
                         std::size_t visit_bound) {
    SearchResult result;
    const std::string needle = lower_case(lossy_utf8(query));
    std::size_t counter = 0;
    walk_tree(root, [&](int fd, const struct dirent& d, const std::string& folder) {
        ++counter;
        if (counter > visit_bound || result.entries.size() >= limit)
            return Step::stop;
        std::string_view name = d.d_name;
        // Only matches and folders need the joined path.
        if (lower_case(lossy_text(name)).find(needle) != std::string::npos) {
            if (auto e = file_entry_at(fd, d.d_name, name, join_path(folder, name)))
                result.entries.push_back(std::move(*e));
        }
        return own_type_is_folder(fd, &d) ? Step::descend : Step::next;
    });
    result.complete = counter <= visit_bound && result.entries.size() < limit;
    return result;
}

std::optional<Properties> properties(std::string_view path, std::size_t visit_bound) {
    auto entry = file_entry(path);
    if (!entry)
        return std::nullopt;
    Properties props{std::move(*entry), std::nullopt};
    if (!props.entry.dir)
        return props;

    Totals totals;
    std::size_t counter = 0;
    walk_tree(path, [&](int fd, const struct dirent& d, const std::string&) {
        if (counter >= visit_bound)
            return Step::stop;
        struct stat st;
        if (::fstatat(fd, d.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return Step::next;
        ++counter;
        if (S_ISDIR(st.st_mode)) {
            ++totals.dirs;
            return Step::descend;
        }
        ++totals.files;
        totals.bytes += static_cast<std::uint64_t>(st.st_size);
        return Step::next;
    });
    props.contains = totals;
    return props;
}

nlohmann::json to_json(const SearchResult& result) {
    nlohmann::json entries = nlohmann::json::array();
    for (const FileEntry& e : result.entries)
        entries.push_back(to_json(e));
    return {{"complete", result.complete}, {"entries", std::move(entries)}};
}

std::string to_json_text(const SearchResult& result) {
    std::string out;
    size_t size = 48;
    for (const FileEntry& e : result.entries)
        size += json_size_hint(e);
    out.reserve(size);
    out.append(result.complete ? "{\"complete\":true,\"entries\":["
                               : "{\"complete\":false,\"entries\":[");
    for (size_t i = 0; i < result.entries.size(); ++i) {
        if (i > 0)
            out.push_back(',');
        append_json(out, result.entries[i]);
    }
    out.append("]}");
    return out;
}

nlohmann::json to_json(const Properties& props) {
    nlohmann::json j = to_json(props.entry);
    if (props.contains)
        j["contains"] = {{"bytes", props.contains->bytes},
                         {"dirs", props.contains->dirs},
                         {"files", props.contains->files}};
    return j;
}

} // namespace velto::file_manager
