#pragma once
// The file-manager app's page commands. Each body runs the app gate first, refuses
// paths and names holding a NUL byte ("Invalid argument (os error 22)"), then calls
// the service functions of this folder and turns their values into the reply.
// None of them keeps state; all are synchronous (they run on the calling thread).
//
// The `_text` variants of the two commands whose replies can be tens of megabytes
// (a listing of 100,000 entries, a search with a large limit) return the same
// reply already serialised as JSON text, written straight from the entries,
// byte for byte equal to `fm_list(...)->dump()` and `fm_search(...)->dump()`.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace velto::file_manager::commands {

// {drives:[{name,path}], places:[{id,path}], sep:"/"}
Result<nlohmann::json> fm_roots(std::string_view compiled_start_address);

// {entries, parent, path}; the system's error text when the folder cannot be opened.
Result<nlohmann::json> fm_list(std::string_view compiled_start_address, const std::string& path);
Result<std::string> fm_list_text(std::string_view compiled_start_address, const std::string& path);

// {complete, entries}; `limit` absent means 500. Never fails after the gate.
Result<nlohmann::json> fm_search(std::string_view compiled_start_address, const std::string& root,
                                 const std::string& query, std::optional<std::size_t> limit);
Result<std::string> fm_search_text(std::string_view compiled_start_address, const std::string& root,
                                   const std::string& query, std::optional<std::size_t> limit);

// The file entry, plus `contains` for a folder; "not found".
Result<nlohmann::json> fm_props(std::string_view compiled_start_address, const std::string& path);

// {kind:"media",mime,data} | {kind:"big"} | {kind:"binary"} | {kind:"text",text,truncated}
Result<nlohmann::json> fm_preview(std::string_view compiled_start_address, const std::string& path);

// null once "xdg-open" was started (it is reaped by a child watch on the default
// main context, never waited for).
Result<nlohmann::json> fm_open(std::string_view compiled_start_address, const std::string& path);

// {path}: the path actually created.
Result<nlohmann::json> fm_new_file(std::string_view compiled_start_address,
                                   const std::string& path);
Result<nlohmann::json> fm_mkdir(std::string_view compiled_start_address, const std::string& path);

// {path}: the new path; "invalid name", "a file with this name already exists".
Result<nlohmann::json> fm_rename(std::string_view compiled_start_address, const std::string& path,
                                 const std::string& name);

// {done:n}
Result<nlohmann::json> fm_copy(std::string_view compiled_start_address,
                               const std::vector<std::string>& sources, const std::string& dest);
Result<nlohmann::json> fm_move(std::string_view compiled_start_address,
                               const std::vector<std::string>& sources, const std::string& dest);
Result<nlohmann::json> fm_trash(std::string_view compiled_start_address,
                                const std::vector<std::string>& paths);

} // namespace velto::file_manager::commands
