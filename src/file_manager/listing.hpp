#pragma once
// The contents of one folder in listing order: folders first, then by lower-cased
// name compared as UTF-8 bytes, the folder's own order kept among equals.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "file_manager/entry.hpp"

namespace velto::file_manager {

struct Listing {
    std::string path;                  // the argument (lossy)
    std::optional<std::string> parent; // nothing for "/"
    std::vector<FileEntry> entries;
};

// The entries of folder `path` in the order the system delivers them; entries
// that vanish or cannot be examined meanwhile are left out. Fails with the system's
// error text when the folder cannot be opened (missing, not a folder, no right).
Result<std::vector<FileEntry>> list_dir(std::string_view path);

// less / equal / greater as -1 / 0 / 1: folders first, then lower-cased names as
// UTF-8 bytes (a prefix first).
int compare_listing_entries(const FileEntry& a, const FileEntry& b);

// The indices of `entries` in the order of a stable sort by
// compare_listing_entries, each name lower-cased once.
std::vector<std::uint32_t> listing_order(const std::vector<FileEntry>& entries);

// Stable sort by compare_listing_entries (the entries put in listing_order).
void sort_listing(std::vector<FileEntry>& entries);

// list_dir + sort_listing + parent.
Result<Listing> list_folder(std::string_view path);

nlohmann::json to_json(const Listing& listing);
// The same reply written straight to text (equal to to_json(listing).dump()).
std::string to_json_text(const Listing& listing);

// to_json_text(list_folder(path)), without moving the entries into listing order.
Result<std::string> list_folder_text(std::string_view path);

} // namespace velto::file_manager
