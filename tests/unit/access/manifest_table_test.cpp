// The permission manifests and the command lists, against the naming rule
// written out here on their own and the expected commands of the fixture.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "access/access_table.hpp"
#include "expected_commands.hpp"

namespace velto::access {
namespace {

using test::ExpectedCommand;

// The app's own granted commands (those of its manifest), in byte order.
std::vector<std::string> own_commands() {
    // A key without a slash is an app command, so window/title is left out whether it is granted
    // or not. The result is compared element by element with app_commands() and merged into the
    // allowed keys, so its order counts as well as its content.
    return test::sorted_expected_keys(
        [](const ExpectedCommand& c) { return !c.builtin() && c.granted; });
}

// The commands the dispatcher serves that no page may call (the security suite).
std::vector<std::string> served_not_granted() {
    // No test for built-in commands is needed here, because the fixture reader throws on a
    // built-in command that has a route.
    return test::sorted_expected_keys(
        [](const ExpectedCommand& c) { return c.served() && !c.granted; });
}

// Granted app commands that no command serves.
std::vector<std::string> unserved() {
    // Built-in commands have an empty route in the fixture, so without the first condition each
    // granted one would be counted as unserved.
    return test::sorted_expected_keys(
        [](const ExpectedCommand& c) { return !c.builtin() && c.granted && !c.served(); });
}

// The built-in groups, in the order of the manifest table.
const std::vector<std::string> kGroups = {"app",      "event", "image",   "menu",  "path",
                                          "resource", "tray",  "webview", "window"};

// The same nine groups as kGroups in the order in which the core bundle lists them. The bundle's
// expansion is compared in this order, so moving an entry here changes the expected keys.
const std::vector<std::string> kCoreOrder = {"path",  "event",    "window", "webview", "app",
                                             "image", "resource", "menu",   "tray"};

// A group's expected commands (bare names), and those of its default set.
std::vector<std::string> group_commands(const std::string& group, bool default_only) {
    // An app command's group() is the empty string, so it matches no real group name. The names
    // keep the fixture's order, which the default sets are checked against.
    std::vector<std::string> names;
    for (const auto& c : test::expected_commands())
        if (c.group() == group && (c.granted || !default_only))
            names.push_back(c.key.substr(group.size() + 1));
    // For the group "window", substr(7) drops the six letters and the slash, so "window/title"
    // becomes "title".
    return names;
}

// Permission identifiers use dashes where command names have underscores, so
// velto_signin_forget_here becomes velto-signin-forget-here. The argument is taken by value and
// changed in place, which leaves the caller's name as it was.
std::string dashed(std::string s) {
    std::ranges::replace(s, '_', '-');
    return s;
}

// Builds an owned std::string from each element, so that a table's range can be compared with ==
// to a vector of expected strings, order included.
template <class Range> std::vector<std::string> strings(const Range& r) {
    return std::vector<std::string>(r.begin(), r.end());
}

// Two special manifests come first, then the nine groups of kGroups, which makes eleven. The
// comparison covers the order too.
TEST(ManifestTable, ElevenManifestsInOrder) {
    std::vector<std::string> expected = {std::string(kAppManifestGroup),
                                         std::string(kCoreBundleGroup)};
    for (const auto& g : kGroups)
        expected.push_back(g);
    std::vector<std::string> got;
    for (const auto& m : manifest_table().manifests()) {
        got.emplace_back(m.group);
        EXPECT_TRUE(m.permission_sets.empty()) << m.group;
        EXPECT_FALSE(m.global_scope_schema.has_value()) << m.group;
        // The optional parts of a permission must all be unset; the failure message names the
        // permission that has one.
        for (const auto& p : m.permissions) {
            EXPECT_FALSE(p.description || p.scope_allowed || p.scope_denied || p.platforms ||
                         p.version)
                << p.identifier;
        }
    }
    EXPECT_EQ(got, expected);
}

// Checks the app's manifest from both sides: by position, for the order of its identifiers, and by
// name, for what each allow and deny permission holds.
TEST(ManifestTable, OwnManifestFollowsTheNamingRule) {
    const std::vector<std::string> own = own_commands();
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(strings(app_commands()), own);

    const PermissionManifest* m = manifest_table().find(kAppManifestGroup);
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(m->default_set.has_value());
    // One allow and one deny permission for each command. With the lookups below, which find both
    // for each command, this leaves no room for a further permission.
    ASSERT_EQ(m->permissions.size(), 2 * own.size());

    std::vector<std::string> ids;
    for (const auto& p : m->permissions)
        ids.emplace_back(p.identifier);
    EXPECT_TRUE(std::ranges::is_sorted(ids));
    // "allow-" sorts before "deny-", so the first half of a sorted list must be the allow half.
    // With three commands, indexes 0 to 2 are allow and 3 to 5 are deny.
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_TRUE(ids[i].starts_with(i < own.size() ? "allow-" : "deny-")) << ids[i];

    for (const auto& cmd : own) {
        SCOPED_TRACE(cmd);
        // The identifier has the dashed name, but the command inside the permission must keep its
        // underscores, as the comparisons below show.
        const Permission* allow = m->find_permission("allow-" + dashed(cmd));
        const Permission* deny = m->find_permission("deny-" + dashed(cmd));
        ASSERT_NE(allow, nullptr);
        ASSERT_NE(deny, nullptr);
        EXPECT_EQ(strings(allow->allowed_commands), std::vector<std::string>{cmd});
        EXPECT_TRUE(allow->denied_commands.empty());
        EXPECT_EQ(strings(deny->denied_commands), std::vector<std::string>{cmd});
        EXPECT_TRUE(deny->allowed_commands.empty());
    }
    // Identifiers are matched exactly: the underscore spelling of a command finds nothing.
    EXPECT_EQ(m->find_permission("allow-fm_list"), nullptr);
    EXPECT_EQ(m->find_permission("allow-velto-signin-forget-here")->allowed_commands[0],
              "velto_signin_forget_here");
    const std::vector<std::string> refused = served_not_granted();
    // Pins one known member, so that an empty list cannot make the loop below pass without
    // checking a command.
    EXPECT_NE(std::ranges::find(refused, "av_scan"), refused.end());
    for (const auto& cmd : refused)
        EXPECT_EQ(m->find_permission("allow-" + dashed(cmd)), nullptr) << cmd;
}

TEST(ManifestTable, BuiltinGroupsHaveTheirCommandsAndDefaults) {
    for (const auto& g : kGroups) {
        SCOPED_TRACE(g);
        const std::vector<std::string> commands = group_commands(g, false);
        const std::vector<std::string> defaults = group_commands(g, true);
        // Also stops the test when a group's name matches no line of the fixture, where the later
        // comparisons would hold for two empty lists.
        ASSERT_FALSE(defaults.empty());
        const PermissionManifest* m = manifest_table().find(g);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->permissions.size(), 2 * commands.size());
        ASSERT_TRUE(m->default_set.has_value());
        EXPECT_EQ(m->default_set->identifier, "default");
        EXPECT_EQ(m->default_set->description, "");
        // The default set allows the group's granted commands, in the fixture's order.
        std::vector<std::string> default_commands;
        // The default set holds permission identifiers, not commands. Each is resolved in the same
        // manifest and must be an allow permission for exactly one command.
        for (auto id : m->default_set->permissions) {
            const Permission* p = m->find_permission(id);
            ASSERT_NE(p, nullptr) << id;
            EXPECT_TRUE(id.starts_with("allow-")) << id;
            ASSERT_EQ(p->allowed_commands.size(), 1u);
            default_commands.emplace_back(p->allowed_commands[0]);
        }
        // This comparison depends on order, while the one at the end of the loop uses sets and
        // checks content alone.
        EXPECT_EQ(default_commands, defaults);
        // Each command has its allow and deny pair, as in the app's manifest.
        std::set<std::string> named;
        for (const auto& p : m->permissions) {
            auto names =
                p.identifier.starts_with("allow-") ? p.allowed_commands : p.denied_commands;
            ASSERT_EQ(names.size(), 1u) << p.identifier;
            // Cuts at the first dash only, since the command's own name may contain more:
            // "allow-set-size" gives "set-size".
            std::string stem = std::string(p.identifier.substr(p.identifier.find('-') + 1));
            EXPECT_EQ(stem, dashed(std::string(names[0])));
            named.emplace(names[0]);
        }
        EXPECT_EQ(named, std::set<std::string>(commands.begin(), commands.end()));
    }
}

// Builds the bundle's expansion by hand from the group defaults, then holds it against the
// fixture, expand_set and the compiled table in turn. The number of commands follows from the
// fixture.
TEST(ManifestTable, CoreBundleExpandsToNinetyTwoInOrder) {
    const PermissionManifest* core = manifest_table().find(kCoreBundleGroup);
    ASSERT_NE(core, nullptr);
    // The bundle has no permissions of its own; its default set names the default sets of other
    // groups, such as "path:default".
    EXPECT_TRUE(core->permissions.empty());
    ASSERT_TRUE(core->default_set.has_value());
    std::vector<std::string> members;
    for (const auto& g : kCoreOrder)
        members.push_back(g + ":default");
    EXPECT_EQ(strings(core->default_set->permissions), members);

    // Walk the group defaults by hand, in the bundle's order.
    std::vector<std::string> walked;
    for (const auto& g : kCoreOrder) {
        const PermissionManifest* m = manifest_table().find(g);
        ASSERT_NE(m, nullptr);
        for (auto id : m->default_set->permissions)
            walked.push_back(g + "/" + std::string(m->find_permission(id)->allowed_commands[0]));
    }
    // A set drops duplicates, so equal sizes mean that no command was reached twice.
    EXPECT_EQ(std::set<std::string>(walked.begin(), walked.end()).size(), walked.size())
        << "none twice";
    // Sorts a copy, because walked must stay in the bundle's order for the comparison with
    // expand_set below.
    std::vector<std::string> walked_sorted = walked;
    std::ranges::sort(walked_sorted);
    EXPECT_EQ(walked_sorted, test::sorted_expected_keys([](const ExpectedCommand& c) {
                  return c.builtin() && c.granted;
              }));

    auto expanded = manifest_table().expand_set(kCoreBundleGroup, "default");
    ASSERT_TRUE(expanded.has_value()) << expanded.error().text;
    EXPECT_EQ(expanded->allowed, walked);
    EXPECT_TRUE(expanded->denied.empty());

    // The allowed table is exactly the own commands and these.
    std::vector<std::string> allowed = own_commands();
    // The two lists are each put together in their own order, so the joined list has to be sorted
    // again before it can equal the table's keys.
    allowed.insert(allowed.end(), walked.begin(), walked.end());
    std::ranges::sort(allowed);
    EXPECT_EQ(strings(compiled_access_table().allowed_keys()), allowed);
}

TEST(ManifestTable, ExpandingUnknownNamesFails) {
    struct Case {
        std::string name, group, set, error;
    };
    // The error names what was asked for as group, colon and set, whether the group or only the
    // set is unknown.
    const std::vector<Case> cases = {
        {"unknown group", "nope", "default", "unknown permission nope:default"},
        {"unknown set", "window", "extra", "unknown permission window:extra"},
        {"app manifest has no default set", std::string(kAppManifestGroup), "default",
         "unknown permission __app__:default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = manifest_table().expand_set(c.group, c.set);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().text, c.error);
    }
    // A set that does exist, as a counterpart to the failures. The keys come back in the set's own
    // order, which is not byte order: "event/unlisten" stands before "event/emit".
    auto one = manifest_table().expand_set("event", "default");
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->allowed, (std::vector<std::string>{"event/listen", "event/unlisten",
                                                      "event/emit", "event/emit-to"}));
}

TEST(CommandLists, BuiltinCommandsCarryGroupAndDefault) {
    auto builtins = builtin_commands();
    std::vector<std::string> keys, granted;
    // The flag on each built-in command is checked against the compiled table, so the two sources
    // of the same fact cannot drift apart unnoticed.
    std::set<std::string> allowed = [] {
        auto keys = compiled_access_table().allowed_keys();
        return std::set<std::string>(keys.begin(), keys.end());
    }();
    for (const auto& b : builtins) {
        SCOPED_TRACE(std::string(b.key));
        EXPECT_EQ(b.key, std::string(b.group) + "/" + std::string(b.name));
        EXPECT_EQ(b.default_granted, allowed.contains(std::string(b.key)));
        // Compares addresses: the lookup must return the very element of the list, not an equal
        // one stored elsewhere.
        EXPECT_EQ(find_builtin_command(b.key), &b);
        keys.emplace_back(b.key);
        if (b.default_granted)
            granted.emplace_back(b.key);
    }
    // The member function serves as the filter, called on each expected command. The list itself
    // must already be in byte order, as keys is not sorted here.
    EXPECT_EQ(keys, test::sorted_expected_keys(&ExpectedCommand::builtin));
    EXPECT_EQ(granted, test::sorted_expected_keys(
                           [](const ExpectedCommand& c) { return c.builtin() && c.granted; }));

    struct Case {
        std::string key;
        bool known;
        bool granted;
    };
    // The names that are not known show that a key must match in full: another case, a trailing
    // space, an empty name after the slash and an app command all find nothing.
    const std::vector<Case> cases = {
        {"event/listen", true, true},
        {"window/title", true, true},
        {"window/internal-toggle-maximize", true, true},
        {"webview/toggle-devtools", true, true},
        {"window/close", true, false},
        {"window/set-size", true, false},
        {"webview/create", true, false},
        {"app/set-theme", true, false},
        {"Window/title", false, false},
        {"window/title ", false, false},
        {"window/", false, false},
        {"fm_list", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const BuiltinCommand* b = find_builtin_command(c.key);
        ASSERT_EQ(b != nullptr, c.known);
        if (b) {
            EXPECT_EQ(b->default_granted, c.granted);
        }
    }
}

TEST(CommandLists, DispatcherNamesAgainstGrants) {
    auto served = strings(dispatcher_commands());
    // The dispatcher's list follows the fixture's line order, so this uses expected_keys and not
    // the sorted form.
    EXPECT_EQ(served, test::expected_keys(&ExpectedCommand::served));
    EXPECT_EQ(std::set<std::string>(served.begin(), served.end()).size(), served.size());
    const std::vector<std::string> own = own_commands();
    std::set<std::string> granted_set(own.begin(), own.end());

    // Splits the served names by whether the app's manifest grants them. Both halves arrive in
    // dispatcher order and are sorted before they meet the byte-ordered expectations.
    std::vector<std::string> served_granted, refused;
    for (const auto& name : served)
        (granted_set.contains(name) ? served_granted : refused).push_back(name);
    std::ranges::sort(served_granted);
    std::ranges::sort(refused);
    EXPECT_EQ(served_granted, test::sorted_expected_keys([](const ExpectedCommand& c) {
                  return c.served() && c.granted;
              }));
    EXPECT_EQ(refused, served_not_granted());

    // The difference the other way round: granted commands that are not served. It needs no
    // sorting, because own is in byte order and the loop keeps that order.
    std::vector<std::string> not_served;
    for (const auto& name : own)
        if (std::ranges::find(served, name) == served.end())
            not_served.push_back(name);
    EXPECT_EQ(not_served, unserved());
    EXPECT_EQ(strings(unserved_app_commands()), unserved());
}

} // namespace
} // namespace velto::access
