/*
 * Decides page calls against tables fixed at build time. AccessTable::build turns the grant data
 * into Grant objects once, and compiled_access_table keeps the result for the life of the process.
 * A lookup first settles whether the key may be called at all, then filters the one shared grant
 * list by caller origin and by window or web-view label. The command name functions below read the
 * constant tables directly and do not need the built table.
 */
#include "access/access_table.hpp"

#include <algorithm>
#include <cstdlib>

#include "access/acl_data.gen.hpp"
#include "common/log.hpp"
#include "url/glob.hpp"
#include "url/url_pattern.hpp"

namespace velto::access {

namespace {

// Exact-bytes membership in a sorted key list: no case folding, no prefixes.
template <size_t N>
bool has_key(const std::array<std::string_view, N>& keys, std::string_view key) {
    // Binary search relies on the list being in byte order; an unsorted list could miss a key that
    // is present.
    return std::binary_search(keys.begin(), keys.end(), key);
}

bool any_glob_matches(const std::vector<std::string>& patterns, std::string_view label) {
    return std::ranges::any_of(patterns,
                               [&](const std::string& p) { return url::glob_match(p, label); });
}

} // namespace

OriginRule OriginRule::local() {
    return OriginRule{};
}

Result<OriginRule> OriginRule::remote(std::string_view source) {
    auto pattern = url::UrlPattern::compile(source, url::PatternDefaults::any_path);
    if (!pattern)
        return std::move(pattern).error();
    OriginRule rule;
    rule.m_kind = Kind::remote;
    rule.m_source = std::string(source);
    // Copies of a rule share this one immutable pattern, and shared_ptr lets the header manage
    // with a forward declaration of UrlPattern.
    rule.m_pattern = std::make_shared<const url::UrlPattern>(std::move(pattern).value());
    return rule;
}

bool OriginRule::admits(const CallerOrigin& caller) const {
    if (m_kind == Kind::local)
        return caller.is_local();
    // The caller's URL means something only when it is remote, so that is tested first. A
    // moved-from remote rule keeps its kind but loses its pattern; the null test makes it admit
    // nobody.
    return !caller.is_local() && m_pattern && m_pattern->test(caller.url);
}

bool Grant::admits(std::string_view window_label, std::string_view webview_label,
                   const CallerOrigin& caller) const {
    if (!origin_rule.admits(caller))
        return false;
    // any_of over an empty list is false, so a grant without web-view patterns is decided by its
    // window patterns alone.
    return any_glob_matches(webview_patterns, webview_label) ||
           any_glob_matches(window_patterns, window_label);
}

Result<AccessTable> AccessTable::build() {
    AccessTable table;
    for (const auto& g : data::kGrants) {
        Grant grant;
        if (g.local) {
            grant.origin_rule = OriginRule::local();
        } else {
            // A pattern that does not compile ends the build with its error, and no partly filled
            // table is returned.
            grant.origin_rule = VELTO_TRY(OriginRule::remote(g.url_pattern));
        }
        grant.window_patterns.assign(data::kWindowPatterns.begin(), data::kWindowPatterns.end());
        grant.webview_patterns.assign(data::kWebviewPatterns.begin(), data::kWebviewPatterns.end());
        table.m_grants.push_back(std::move(grant));
    }
    return table;
}

std::span<const std::string_view> AccessTable::allowed_keys() const {
    return data::kAllowedKeys;
}

std::span<const std::string_view> AccessTable::denied_keys() const {
    return data::kDeniedKeys;
}

std::span<const Grant> AccessTable::grants(std::string_view key) const {
    // Denial wins when a key is in both lists. An unknown key gets the same empty span as a denied
    // one.
    if (has_key(data::kDeniedKeys, key) || !has_key(data::kAllowedKeys, key))
        return {};
    return m_grants;
}

GrantList AccessTable::lookup_grants(std::string_view key, std::string_view window_label,
                                     std::string_view webview_label,
                                     const CallerOrigin& caller) const {
    GrantList admitted;
    // A denied key is refused whatever its entry holds, before the allowed table.
    if (has_key(data::kDeniedKeys, key))
        return admitted;
    // The pointers refer to elements of m_grants, so a result must not outlive its table. Those
    // from the compiled table stay valid while the program runs normally.
    for (const Grant& g : grants(key))
        if (g.admits(window_label, webview_label, caller))
            admitted.push_back(&g);
    return admitted;
}

const AccessTable& compiled_access_table() {
    // The static is initialised once even when several threads arrive together. Aborting on
    // failure means a caller can never receive an incomplete table.
    static const AccessTable table = [] {
        auto built = AccessTable::build();
        if (!built) {
            log_line("access: the compiled-in access table does not build: " + built.error().text);
            std::abort();
        }
        return std::move(built).value();
    }();
    return table;
}

GrantList lookup_grants(std::string_view key, std::string_view window_label,
                        std::string_view webview_label, const CallerOrigin& caller) {
    return compiled_access_table().lookup_grants(key, window_label, webview_label, caller);
}

std::span<const BuiltinCommand> builtin_commands() {
    return data::kBuiltinCommands;
}

const BuiltinCommand* find_builtin_command(std::string_view key) {
    auto it = std::ranges::lower_bound(data::kBuiltinCommands, key, {}, &BuiltinCommand::key);
    // lower_bound yields the first key not less than the one sought, so an absent key lands on a
    // later neighbour or on end. End must be ruled out before the entry is read.
    if (it == data::kBuiltinCommands.end() || it->key != key)
        return nullptr;
    return &*it;
}

std::span<const std::string_view> app_commands() {
    return data::kAppCommands;
}

std::span<const std::string_view> dispatcher_commands() {
    return data::kDispatcherCommands;
}

std::span<const std::string_view> unserved_app_commands() {
    return data::kUnservedAppCommands;
}

} // namespace velto::access
