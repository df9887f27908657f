#pragma once
// The file-manager app's page commands. The dispatcher has passed the app gate
// (file_manager/gate.hpp) after reading the arguments; each body refuses
// paths and names holding a NUL byte ("Invalid argument (os error 22)"), then calls
// the service functions of this folder and turns their values into the reply.
// None of them keeps state; all are synchronous (they run on the calling thread).
//
// The `_text` variants of the two commands whose replies can be tens of megabytes
// (a listing of 100,000 entries, a search with a large limit) return the same
// reply already serialised as JSON text, written straight from the entries,
// byte for byte equal to `fm_list(...)->dump()` and `fm_search(...)->dump()`;
// the command table serves these.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_text.hpp"
#include "common/result.hpp"

namespace velto::file_manager::commands {

// {drives:[{name,path}], places:[{id,path}], sep:"/"}
Result<nlohmann::json> fm_roots();

// {entries, parent, path}; the system's error text when the folder cannot be opened.
Result<nlohmann::json> fm_list(const std::string& path);
Result<JsonText> fm_list_text(const std::string& path);

// {complete, entries}; `limit` absent means 500. Fails only with the NUL refusal.
Result<nlohmann::json> fm_search(const std::string& root, const std::string& query,
                                 std::optional<std::size_t> limit);
Result<JsonText> fm_search_text(const std::string& root, const std::string& query,
                                std::optional<std::size_t> limit);

// The file entry, plus `contains` for a folder; "not found".
Result<nlohmann::json> fm_props(const std::string& path);

// {kind:"media",mime,data} | {kind:"big"} | {kind:"binary"} | {kind:"text",text,truncated}
Result<nlohmann::json> fm_preview(const std::string& path);

// null once "xdg-open" was started (it is reaped by a child watch on the default
// main context, never waited for).
Result<nlohmann::json> fm_open(const std::string& path);

// {path}: the path actually created.
Result<nlohmann::json> fm_new_file(const std::string& path);
Result<nlohmann::json> fm_mkdir(const std::string& path);

// {path}: the new path; "invalid name", "a file with this name already exists".
Result<nlohmann::json> fm_rename(const std::string& path, const std::string& name);

// {done:n}
Result<nlohmann::json> fm_copy(const std::vector<std::string>& sources, const std::string& dest);
Result<nlohmann::json> fm_move(const std::vector<std::string>& sources, const std::string& dest);
Result<nlohmann::json> fm_trash(const std::vector<std::string>& paths);

} // namespace velto::file_manager::commands
