#include "file_manager/listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "common/json_string.hpp"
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
    // A folder's size in bytes hints at its number of entries (ext4 spends 8
    // bytes plus the name, rounded to 4, per entry; tmpfs counts 20), which spares
    // the growing vector its copies on a large folder. Capped: a folder that once
    // held many more entries keeps its size.
    std::vector<FileEntry> entries;
    struct stat st {};
    size_t hint = 256;
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        hint = std::clamp<size_t>(static_cast<size_t>(st.st_size) / 24, 256, 131'072);
    entries.reserve(hint);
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

namespace {

// The first eight bytes of `key` as a big-endian number, zero-padded: comparing
// two of them orders the keys as comparing their first eight bytes does (a key
// holds no NUL byte, so the padding sorts a prefix first).
std::uint64_t key_prefix(std::string_view key) {
    std::uint64_t v = 0;
    const size_t n = std::min<size_t>(key.size(), 8);
    for (size_t i = 0; i < n; ++i)
        v |= std::uint64_t(static_cast<unsigned char>(key[i])) << (56 - 8 * i);
    return v;
}

// How many entries ahead the loops that visit entries in listing order ask for
// the memory they will read; that order is unrelated to where the entries lie.
constexpr size_t kFetchAhead = 8;

void prefetch_entry(const FileEntry& e) {
    __builtin_prefetch(&e);
    __builtin_prefetch(reinterpret_cast<const char*>(&e) + 64);
}

} // namespace

std::vector<std::uint32_t> listing_order(const std::vector<FileEntry>& entries) {
    // Every name is lower-cased once, into one buffer (no allocation per entry);
    // the sort compares an eight-byte head first and the buffer's bytes only on a
    // tie of the heads.
    struct Key {
        std::uint64_t prefix;
        std::uint32_t offset;
        std::uint32_t length;
        std::uint32_t index;
        bool dir;
    };
    std::string lowered;
    size_t total = 0;
    for (const FileEntry& e : entries)
        total += e.name.size();
    lowered.reserve(total + total / 8);
    std::vector<Key> keys;
    keys.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t at = lowered.size();
        append_lower_case(lowered, entries[i].name);
        const std::string_view key(lowered.data() + at, lowered.size() - at);
        keys.push_back({key_prefix(key), static_cast<std::uint32_t>(at),
                        static_cast<std::uint32_t>(key.size()), static_cast<std::uint32_t>(i),
                        entries[i].dir});
    }
    // The index breaks ties, which keeps the folder's order as a stable sort would,
    // with the cheaper unstable sort.
    const char* text = lowered.data();
    std::sort(keys.begin(), keys.end(), [text](const Key& a, const Key& b) {
        if (a.dir != b.dir)
            return a.dir;
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        // Equal heads: the first eight bytes agree (or both keys end within them),
        // so the rest decides.
        const std::uint32_t skip_a = std::min<std::uint32_t>(a.length, 8);
        const std::uint32_t skip_b = std::min<std::uint32_t>(b.length, 8);
        const int c = std::string_view(text + a.offset + skip_a, a.length - skip_a)
                          .compare(std::string_view(text + b.offset + skip_b, b.length - skip_b));
        if (c != 0)
            return c < 0;
        return a.index < b.index;
    });
    std::vector<std::uint32_t> order;
    order.reserve(keys.size());
    for (const Key& k : keys)
        order.push_back(k.index);
    return order;
}

void sort_listing(std::vector<FileEntry>& entries) {
    const std::vector<std::uint32_t> order = listing_order(entries);
    // The moves read the entries in an order unrelated to memory: fetching a few
    // ahead keeps the loop from waiting on each cache miss in turn.
    std::vector<FileEntry> sorted;
    sorted.reserve(entries.size());
    for (size_t i = 0; i < order.size(); ++i) {
        if (i + kFetchAhead < order.size())
            prefetch_entry(entries[order[i + kFetchAhead]]);
        sorted.push_back(std::move(entries[order[i]]));
    }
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

namespace {

// The reply {"entries":[...],"parent":...,"path":...} with the entries taken in
// `order` when one is given, else as they stand.
std::string listing_text(std::string_view path, const std::optional<std::string>& parent,
                         const std::vector<FileEntry>& entries,
                         const std::vector<std::uint32_t>* order) {
    std::string out;
    size_t size = 64 + path.size() + (parent ? parent->size() : 0);
    for (const FileEntry& e : entries)
        size += json_size_hint(e);
    out.reserve(size);
    out.append("{\"entries\":[");
    const size_t n = entries.size();
    for (size_t i = 0; i < n; ++i) {
        if (i > 0)
            out.push_back(',');
        if (order) {
            // The entry first, its texts a few steps later, once it is at hand.
            if (i + 2 * kFetchAhead < n)
                prefetch_entry(entries[(*order)[i + 2 * kFetchAhead]]);
            if (i + kFetchAhead < n) {
                const FileEntry& ahead = entries[(*order)[i + kFetchAhead]];
                __builtin_prefetch(ahead.name.data());
                __builtin_prefetch(ahead.path.data());
            }
            append_json(out, entries[(*order)[i]]);
        } else {
            append_json(out, entries[i]);
        }
    }
    out.append("],\"parent\":");
    if (parent)
        append_json_string(out, *parent);
    else
        out.append("null");
    out.append(",\"path\":");
    append_json_string(out, path);
    out.push_back('}');
    return out;
}

} // namespace

std::string to_json_text(const Listing& listing) {
    return listing_text(listing.path, listing.parent, listing.entries, nullptr);
}

Result<std::string> list_folder_text(std::string_view path) {
    // The entries stay in the folder's order, the order they were made in: the
    // text is written through the listing order, and freeing them afterwards walks
    // memory forwards instead of at random.
    const std::vector<FileEntry> entries = VELTO_TRY(list_dir(path));
    const std::vector<std::uint32_t> order = listing_order(entries);
    std::optional<std::string> parent;
    if (auto p = parent_path(path))
        parent = lossy_utf8(*p);
    return listing_text(lossy_utf8(path), parent, entries, &order);
}

} // namespace velto::file_manager
