#pragma once
// The two tree walks: search by name and the totals of a folder's properties.
// Both keep an explicit stack of folders (the last pushed is scanned next, whole)
// and never follow a symbolic link below their start folder.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_manager/entry.hpp"

namespace velto::file_manager {

// Entries examined by one search at most, and the result limit when none is given.
inline constexpr std::size_t kSearchVisitBound = 300'000;
inline constexpr std::size_t kDefaultSearchLimit = 500;
// Entries examined by one totals walk at most.
inline constexpr std::size_t kPropsVisitBound = 400'000;

struct SearchResult {
    std::vector<FileEntry> entries; // in walk order
    bool complete = true;           // walked everything and found fewer than the limit
};

// The entries below `root` whose lossy, lower-cased name contains the lower-cased
// `query` (an empty one matches all). The walk ends once `visit_bound` entries
// were examined or `limit` results found. Never fails: folders that cannot be
// opened are skipped, a missing root gives no entries.
SearchResult search_tree(std::string_view root, std::string_view query, std::size_t limit,
                         std::size_t visit_bound = kSearchVisitBound);

struct Totals {
    std::uint64_t files = 0;
    std::uint64_t dirs = 0;
    std::uint64_t bytes = 0;
};

struct Properties {
    FileEntry entry;
    std::optional<Totals> contains; // for a folder (or a link to one)
};

// The entry of `path` and, for a folder, the totals of what lies below it (own
// metadata of each entry: folders are counted and walked, everything else adds
// its own size). Nothing when `path` has no entry.
std::optional<Properties> properties(std::string_view path,
                                     std::size_t visit_bound = kPropsVisitBound);

nlohmann::json to_json(const SearchResult& result);
std::string to_json_text(const SearchResult& result);
nlohmann::json to_json(const Properties& props);

} // namespace velto::file_manager
