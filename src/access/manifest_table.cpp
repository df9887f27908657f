/*
 * Looks up permission manifests and flattens a permission set into the command keys it allows and
 * denies. expand_set checks that the set exists, then a fresh Expander walks its members depth
 * first, resolving each name through ManifestTable::find and the manifest's own lookups. Results
 * gather in the Expander and are moved out at the end, so a failed expansion returns only its
 * error.
 */
#include <algorithm>
#include <set>

#include "access/access_table.hpp"
#include "access/acl_data.gen.hpp"

namespace velto::access {

namespace {

constexpr ManifestTable kManifestTable{data::kManifests};

// The command key of a command named in `group`'s manifest: bare for the
// app's own commands, "<group>/<name>" for the built-in groups.
std::string command_key(std::string_view group, std::string_view command) {
    if (group == kAppManifestGroup)
        return std::string(command);
    return std::string(group) + "/" + std::string(command);
}

// Holds the state of one expansion. After a failure m_stack may still hold the sets being
// expanded, so an instance is not reused.
class Expander {
  public:
    explicit Expander(const ManifestTable& table) : m_table(table) {}

    // Adds what `name` allows and denies; a bare name is read in `group`.
    Result<void> add(std::string_view group, std::string_view name) {
        std::string_view owner = group, id = name;
        // Read in "core", "window:default" gives owner "window" and id "default"; a bare name
        // keeps the current group as owner.
        if (auto colon = name.find(':'); colon != std::string_view::npos) {
            owner = name.substr(0, colon);
            id = name.substr(colon + 1);
        }
        const PermissionManifest* m = m_table.find(owner);
        if (!m)
            return fail("unknown permission " + std::string(name));
        // Permissions are tried before sets, so a permission hides a set with the same identifier
        // in that manifest.
        if (const Permission* p = m->find_permission(id)) {
            for (auto c : p->allowed_commands)
                push(m_out.allowed, m_allowed, command_key(owner, c));
            for (auto c : p->denied_commands)
                push(m_out.denied, m_denied, command_key(owner, c));
            return {};
        }
        const PermissionSet* set = m->find_set(id);
        if (!set)
            return fail("unknown permission " + std::string(name));
        std::string qualified = std::string(owner) + ":" + std::string(id);
        // Only sets on the current path count as a cycle. If A lists B and C and both list D, D
        // has been popped after B and expands again under C.
        if (std::ranges::find(m_stack, qualified) != m_stack.end())
            return fail("permission set " + qualified + " includes itself");
        m_stack.push_back(qualified);
        // Members are read in the owner's manifest, not the caller's group, so a bare name keeps
        // its meaning when its set is reached from another manifest.
        for (auto member : set->permissions)
            VELTO_TRY(add(owner, member));
        m_stack.pop_back();
        return {};
    }

    ExpandedSet take() { return std::move(m_out); }

  private:
    static void push(std::vector<std::string>& list, std::set<std::string>& seen, std::string key) {
        // The set filters repeats while the vector keeps first-mention order. Allowed and denied
        // keys are tracked apart, so one key can appear in both lists.
        if (seen.insert(key).second)
            list.push_back(std::move(key));
    }

    const ManifestTable& m_table;
    ExpandedSet m_out;
    std::set<std::string> m_allowed, m_denied;
    std::vector<std::string>
        m_stack; // the sets being expanded, to catch a set that includes itself
};

} // namespace

const Permission* PermissionManifest::find_permission(std::string_view identifier) const {
    // Needs permissions ordered by identifier bytes, as the binary search does not check it.
    auto it = std::ranges::lower_bound(permissions, identifier, {}, &Permission::identifier);
    if (it == permissions.end() || it->identifier != identifier)
        return nullptr;
    return &*it;
}

const PermissionSet* PermissionManifest::find_set(std::string_view identifier) const {
    if (default_set && default_set->identifier == identifier)
        return &*default_set;
    for (const auto& s : permission_sets)
        if (s.identifier == identifier)
            return &s;
    return nullptr;
}

const PermissionManifest* ManifestTable::find(std::string_view group) const {
    for (const auto& m : m_manifests)
        if (m.group == group)
            return &m;
    return nullptr;
}

Result<ExpandedSet> ManifestTable::expand_set(std::string_view group,
                                              std::string_view set_identifier) const {
    const PermissionManifest* m = find(group);
    // The expander would also accept a single permission's name; this test limits the entry point
    // to names that find a set.
    if (!m || !m->find_set(set_identifier))
        return fail("unknown permission " + std::string(group) + ":" + std::string(set_identifier));
    Expander expander(*this);
    VELTO_TRY(expander.add(group, set_identifier));
    return expander.take();
}

const ManifestTable& manifest_table() {
    return kManifestTable;
}

} // namespace velto::access
