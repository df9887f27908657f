#pragma once
// The file entry: the ten-key record that listing, search and properties share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velto::file_manager {

struct FileEntry {
    std::string name; // last component (lossy UTF-8); the whole path when it has none
    std::string path; // the path as given (lossy UTF-8)
    std::string ext;  // lower-cased extension, "" when none
    bool dir = false;
    bool hidden = false;
    bool link = false;
    bool readonly = false;
    std::uint64_t size = 0;     // bytes; 0 for folders
    std::uint64_t modified = 0; // whole seconds since 1970; 0 when unknown or earlier
    std::uint64_t created = 0;  // birth time, same unit; 0 when not recorded
};

// The entry for `path` (no NUL bytes), or nothing when its own metadata cannot be
// read (it does not exist, a folder on the way is not searchable). One statx
// without following links, and a second one that follows for a link: its target
// supplies dir, size, times and readonly, or the link itself when it dangles.
std::optional<FileEntry> file_entry(std::string_view path);

// The same for the entry `name` of the open folder `dirfd`, whose path is `path`.
// The name and path bytes are taken as they are (made lossy here).
std::optional<FileEntry> file_entry_at(int dirfd, const char* name, std::string_view name_bytes,
                                       std::string_view path);

// The same for the entry `name` of the open folder `dirfd`, whose path made lossy
// is `lossy_dir`: the path is `lossy_dir` joined with the lossy name. (Lossy
// decoding keeps "/" as it is, so this equals decoding the joined bytes.) Fills
// `out` (a fresh entry) and says whether there is an entry.
bool file_entry_in(FileEntry& out, int dirfd, const char* name, std::string_view lossy_dir);

// lossy_utf8 with a fast path for ASCII, the common case of file names.
std::string lossy_text(std::string_view bytes);

nlohmann::json to_json(const FileEntry& entry);

// Appends the entry as a JSON object, keys in byte order, byte for byte what
// to_json(entry).dump() gives.
void append_json(std::string& out, const FileEntry& entry);

// About the bytes append_json writes for the entry (at least, unless its texts
// need escapes), for reserving a reply's buffer at once.
std::size_t json_size_hint(const FileEntry& entry);

} // namespace velto::file_manager
