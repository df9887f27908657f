#pragma once
// Access control for page calls: the compiled-in access table that decides
// which command keys the pages of which windows and origins may call, the
// permission manifests it was resolved from, and the list of the window
// shell's built-in commands.
//
// Everything here is fixed when the program is built: the generator in
// tools/acl_gen turns the data files of src/main/acl/ into constant tables
// and fails the build on a wrong count or a name the dispatcher does not
// serve. At run time the tables are read-only, so no lookup needs a lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "url/url.hpp"

namespace velto::url {
class UrlPattern;
}

namespace velto::access {

// ---------------------------------------------------------------------------
// Callers and grants

// The origin of a page call, decided by the window shell from the calling
// frame's URL at the moment of the call: `local` for the pages the shell
// serves itself on its own scheme, otherwise `remote` with that URL.
struct CallerOrigin {
    enum class Kind { local, remote };

    Kind kind = Kind::local;
    url::Url url; // the calling page's URL; only meaningful when remote

    static CallerOrigin local() { return CallerOrigin{}; }
    static CallerOrigin remote(url::Url page_url) {
        return CallerOrigin{Kind::remote, std::move(page_url)};
    }
    bool is_local() const { return kind == Kind::local; }
};

// A grant's execution context: local pages, or remote pages whose URL a
// compiled URL pattern admits.
class OriginRule {
  public:
    enum class Kind { local, remote };

    static OriginRule local();
    // Compiles a remote pattern such as "https://web.velto.example" or
    // "https://*.velto.example". Fails with the pattern parser's text.
    static Result<OriginRule> remote(std::string_view source);

    Kind kind() const { return m_kind; }
    std::string_view source() const { return m_source; } // "" for local
    // A local rule admits only local callers; a remote rule only remote
    // callers whose URL its pattern admits.
    bool admits(const CallerOrigin& caller) const;

  private:
    Kind m_kind = Kind::local;
    std::string m_source;
    std::shared_ptr<const url::UrlPattern> m_pattern; // remote only
};

// One execution context with the windows (and web views) that may use it.
struct Grant {
    OriginRule origin_rule;
    std::vector<std::string> window_patterns;  // globs over the whole label, case-sensitive
    std::vector<std::string> webview_patterns; // empty in every grant here
    std::optional<uint64_t> scope_id;          // absent in every grant here

    // True when the origin rule admits the caller and some web-view pattern
    // matches the web view's label or some window pattern the window's label.
    bool admits(std::string_view window_label, std::string_view webview_label,
                const CallerOrigin& caller) const;
};

// The grants that admit one call, in table order. Empty means refused.
using GrantList = std::vector<const Grant*>;

class AccessTable {
  public:
    // Builds the table from the compiled-in data, compiling every pattern
    // once. Fails only when a compiled-in pattern does not compile, which the
    // generator already rules out.
    static Result<AccessTable> build();

    // The app's own commands need a grant exactly as the built-in ones do.
    bool checks_app_commands() const { return true; }
    // The allowed command keys, in byte order.
    std::span<const std::string_view> allowed_keys() const;
    // The denied command keys, in byte order (none in this program).
    std::span<const std::string_view> denied_keys() const;
    // The grants listed under `key`, in order; empty for a denied or unknown
    // key. The key is compared by its exact bytes.
    std::span<const Grant> grants(std::string_view key) const;

    // Decides one page call: a denied key gets nothing; otherwise the grants
    // of an allowed key whose origin rule admits the caller and whose window
    // (or web-view) patterns admit the labels. An empty list refuses the call,
    // which the window shell answers with "Command {key} not allowed by ACL"
    // (ws::messages::not_allowed).
    GrantList lookup_grants(std::string_view key, std::string_view window_label,
                            std::string_view webview_label, const CallerOrigin& caller) const;

  private:
    std::vector<Grant> m_grants; // the same list for every allowed key
};

// The table built from the compiled-in data on first use (thread-safe). A
// pattern that does not compile ends the program with a diagnostic; the build
// has checked every pattern, so this does not happen.
const AccessTable& compiled_access_table();

// compiled_access_table().lookup_grants(...).
GrantList lookup_grants(std::string_view key, std::string_view window_label,
                        std::string_view webview_label, const CallerOrigin& caller);

// ---------------------------------------------------------------------------
// Command names

// One command of the window shell's built-in groups, keyed "<group>/<name>".
struct BuiltinCommand {
    std::string_view key;   // "window/title"
    std::string_view group; // "window"
    std::string_view name;  // "title"
    bool default_granted;   // in its group's default set, hence in the allowed table
};

// Every built-in command of the nine groups (163), in byte order of the key.
std::span<const BuiltinCommand> builtin_commands();
// The built-in command with exactly this key, or nullptr.
const BuiltinCommand* find_builtin_command(std::string_view key);

// The app's own granted commands, in byte order.
std::span<const std::string_view> app_commands();
// The names the dispatcher serves, in the dispatcher's table order.
std::span<const std::string_view> dispatcher_commands();
// Granted app commands that no command serves: kuvo_devtools,
// kuvo_private_window, kuvo_set_options (answered "Command {} not found").
std::span<const std::string_view> unserved_app_commands();

// ---------------------------------------------------------------------------
// Permission manifests

// A permission allows or denies named commands. Command names are bare
// within their manifest ("title" in the window group, "fm_list" in the app's).
struct Permission {
    std::string_view identifier; // "allow-fm-list", "deny-title"
    std::optional<std::string_view> description;
    std::span<const std::string_view> allowed_commands;
    std::span<const std::string_view> denied_commands;
    std::optional<std::span<const std::string_view>> scope_allowed; // JSON texts
    std::optional<std::span<const std::string_view>> scope_denied;  // JSON texts
    std::optional<std::span<const std::string_view>> platforms;     // absent: every system
    std::optional<uint64_t> version;
};

// A named list of permissions and sets. A bare member names one of the same
// manifest, "<group>:<identifier>" one of another manifest.
struct PermissionSet {
    std::string_view identifier; // "default"
    std::string_view description;
    std::span<const std::string_view> permissions;
};

struct PermissionManifest {
    std::string_view group; // kAppManifestGroup, kCoreBundleGroup or a built-in group
    std::optional<PermissionSet> default_set;
    std::span<const Permission> permissions;             // ordered by identifier bytes
    std::span<const PermissionSet> permission_sets;      // besides the default set
    std::optional<std::string_view> global_scope_schema; // JSON text

    const Permission* find_permission(std::string_view identifier) const;
    // A set by identifier; "default" finds the default set.
    const PermissionSet* find_set(std::string_view identifier) const;
};

// The name of the app's own manifest in the ManifestTable, and of the bundle
// of the built-in groups' default sets.
inline constexpr std::string_view kAppManifestGroup = "__app__";
inline constexpr std::string_view kCoreBundleGroup = "core";

// The command keys a set reaches, each once, in the order of first mention.
struct ExpandedSet {
    std::vector<std::string> allowed; // keys: "fm_list", "window/title"
    std::vector<std::string> denied;
};

class ManifestTable {
  public:
    constexpr explicit ManifestTable(std::span<const PermissionManifest> manifests)
        : m_manifests(manifests) {}

    // The app's own manifest, the core bundle, then the nine built-in groups.
    std::span<const PermissionManifest> manifests() const { return m_manifests; }
    const PermissionManifest* find(std::string_view group) const;

    // Expands a permission set of `group` into the command keys its members
    // allow and deny. Fails with "unknown permission {}" naming the member
    // that names nothing, or "permission set {} includes itself".
    Result<ExpandedSet> expand_set(std::string_view group, std::string_view set_identifier) const;

  private:
    std::span<const PermissionManifest> m_manifests;
};

// The compiled-in manifests (eleven), for the AppContext.
const ManifestTable& manifest_table();

} // namespace velto::access
