#pragma once
// Path texts taken apart by components, without touching the file system.
// A leading "/" is the root; empty components (from "//") and "." are dropped,
// except a "." that starts a relative path, which stands for the current folder;
// ".." is kept as it is. So "a//b/./" has the components a, b.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::file_manager {

enum class ComponentKind { root, current, parent, normal };

struct Component {
    ComponentKind kind;
    std::string_view text; // the component's bytes within the path
};

std::vector<Component> components(std::string_view path);

// The last component when it is a name; nothing for "", "/", "." or a path ending in "..".
std::optional<std::string_view> file_name(std::string_view path);

// The path without its last component: nothing for "" and "/"; "" for a single
// relative component ("notes.txt"); "/" for "/notes.txt".
std::optional<std::string_view> parent_path(std::string_view path);

// `name` appended with one "/" between; an absolute `name` replaces `dir`, an empty
// `dir` gives `name`.
std::string join_path(std::string_view dir, std::string_view name);

// `path` with its last component replaced by `name`; when it has no last name
// component, `name` is appended.
std::string with_file_name(std::string_view path, std::string_view name);

// Component-wise comparisons, no resolving of "..", links or relative paths.
bool same_path(std::string_view a, std::string_view b);
bool path_starts_with(std::string_view path, std::string_view prefix);

// The extension of a last component: the text after its last "."; nothing when it
// has no ".", when its only "." is its first byte (".bashrc"), or for "..".
// "x." has the empty extension.
std::optional<std::string_view> extension_of(std::string_view name);

// The last component without its extension (and its dot); the whole name when it
// has none.
std::string_view stem_of(std::string_view name);

// `path` made lexical: "." dropped, ".." removing the component before it (kept at
// the start of a relative path, dropped after the root). Used only on components
// that do not exist yet, so no link can be behind them.
std::string normalize_lexically(std::string_view path);

} // namespace velto::file_manager
