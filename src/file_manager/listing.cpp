#include "file_manager/listing.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "common/os_error.hpp"
#include "common/utf8.hpp"
#include "file_manager/paths.hpp"
#include "file_manager/text.hpp"

namespace velto::file_manager {
Result<std::vector<FileEntry>> list_dir(std::string_view path) {
    std::string p(path);
    int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return os_error(errno);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        int err = errno;
        ::close(fd);
        return os_error(err);
    }
    std::vector<FileEntry> entries;
    entries.reserve(256);
    const std::string lossy_dir = lossy_text(path);
    while (true) {
        errno = 0;
        struct dirent* d = ::readdir(dir);
        if (!d)
            break; // the end, or an entry the system failed to deliver
        std::string_view name = d->d_name;
        if (name == "." || name == "..")
            continue;
        entries.emplace_back();
        if (!file_entry_in(entries.back(), fd, d->d_name, lossy_dir))
            entries.pop_back();
    }
    ::closedir(dir);
    return entries;
}

int compare_listing_entries(const FileEntry& a, const FileEntry& b) {
    if (a.dir != b.dir)
        return a.dir ? -1 : 1;
    int c = lower_case(a.name).compare(lower_case(b.name));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

void sort_listing(std::vector<FileEntry>& entries) {
    struct Key {
        bool dir;
        std::string name;
        size_t index;
    };
    std::vector<Key> keys;
    keys.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        keys.push_back({entries[i].dir, lower_case(entries[i].name), i});
    // The index breaks ties, which keeps the folder's order as a stable sort would,
    // with the cheaper unstable sort.
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.dir != b.dir)
            return a.dir;
        int c = a.name.compare(b.name);
        if (c != 0)
            return c < 0;
        return a.index < b.index;
    });
    std::vector<FileEntry> sorted;
    sorted.reserve(entries.size());
    for (const Key& k : keys)
        sorted.push_back(std::move(entries[k.index]));
    entries = std::move(sorted);
}

Result<Listing> list_folder(std::string_view path) {
    Listing listing;
    listing.entries = VELTO_TRY(list_dir(path));
    sort_listing(listing.entries);
    listing.path = lossy_utf8(path);
    if (auto parent = parent_path(path))
        listing.parent = lossy_utf8(*parent);
    return listing;
}

nlohmann::json to_json(const Listing& listing) {
    nlohmann::json entries = nlohmann::json::array();
    for (const FileEntry& e : listing.entries)
        entries.push_back(to_json(e));
    nlohmann::json parent = listing.parent ? nlohmann::json(*listing.parent) : nullptr;
    return {{"entries", std::move(entries)}, {"parent", std::move(parent)}, {"path", listing.path}};
}

std::string to_json_text(const Listing& listing) {
    std::string out;
    size_t size = 64 + listing.path.size() * 2;
    for (const FileEntry& e : listing.entries)
        size += json_size_hint(e);
    out.reserve(size);
    out.append("{\"entries\":[");
    for (size_t i = 0; i < listing.entries.size(); ++i) {
        if (i > 0)
            out.push_back(',');
        append_json(out, listing.entries[i]);
    }
    out.append("],\"parent\":");
    if (listing.parent)
        append_json_string(out, *listing.parent);
    else
        out.append("null");
    out.append(",\"path\":");
    append_json_string(out, listing.path);
    out.push_back('}');
    return out;
}

} // namespace velto::file_manager
