// The permission manifests and the command lists, against the counts and the
// naming rule written out here on their own.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "access/access_table.hpp"

namespace velto::access {
namespace {

// The app's own granted commands, by family.
const std::vector<std::vector<std::string>> kOwnFamilies = {
    {"fm_copy", "fm_list", "fm_mkdir", "fm_move", "fm_new_file", "fm_open", "fm_preview",
     "fm_props", "fm_rename", "fm_roots", "fm_search", "fm_trash"},
    {"kuvo_devtools", "kuvo_private_window", "kuvo_set_options"},
    {"velto_app_ready", "velto_gate_open", "velto_gate_show", "velto_open_app_window",
     "velto_open_window", "velto_window_ctl"},
    {"velto_sorvan_begin", "velto_sorvan_cancel", "velto_sorvan_chunk", "velto_sorvan_install",
     "velto_sorvan_installed", "velto_sorvan_launch"},
    {"velto_rd_info", "velto_rd_new_password", "velto_rd_set_password", "velto_rd_start"},
    {"velto_signin_forget", "velto_signin_forget_here", "velto_signin_mint", "velto_signin_share",
     "velto_signin_state"},
    {"velto_update_begin", "velto_update_chunk", "velto_update_install"},
    {"pty_kill", "pty_resize", "pty_shells", "pty_spawn", "pty_write"},
    {"sysmon_app_windows", "sysmon_gpus", "sysmon_kill", "sysmon_priority", "sysmon_processes",
     "sysmon_run", "sysmon_services", "sysmon_snapshot", "sysmon_startup"},
    {"tts_available", "tts_speak", "tts_stop"},
};

const std::vector<std::string> kSecuritySuite = {"av_quarantine",
                                                 "av_quarantine_delete",
                                                 "av_quarantine_list",
                                                 "av_quarantine_restore",
                                                 "av_scan",
                                                 "av_update",
                                                 "download_check",
                                                 "exclusion_add",
                                                 "exclusion_remove",
                                                 "exclusions",
                                                 "fw_rules",
                                                 "fw_set_rule",
                                                 "history",
                                                 "net_inspect",
                                                 "rt_protect",
                                                 "schedule",
                                                 "schedule_add",
                                                 "schedule_remove",
                                                 "shield_add",
                                                 "shield_folders",
                                                 "shield_remove",
                                                 "status",
                                                 "usb_scan"};

const std::vector<std::string> kUnserved = {"kuvo_devtools", "kuvo_private_window",
                                            "kuvo_set_options"};

struct GroupCount {
    std::string group;
    size_t commands;
    size_t defaults;
};

const std::vector<GroupCount> kGroups = {
    {"app", 15, 8},     {"event", 4, 4},  {"image", 5, 5},    {"menu", 22, 22},   {"path", 8, 8},
    {"resource", 1, 1}, {"tray", 12, 12}, {"webview", 18, 4}, {"window", 78, 28},
};

const std::vector<std::string> kCoreOrder = {"path",  "event",    "window", "webview", "app",
                                             "image", "resource", "menu",   "tray"};

std::vector<std::string> own_commands() {
    std::vector<std::string> all;
    for (const auto& f : kOwnFamilies)
        all.insert(all.end(), f.begin(), f.end());
    std::ranges::sort(all);
    return all;
}

std::string dashed(std::string s) {
    std::ranges::replace(s, '_', '-');
    return s;
}

template <class Range> std::vector<std::string> strings(const Range& r) {
    return std::vector<std::string>(r.begin(), r.end());
}

TEST(ManifestTable, ElevenManifestsInOrder) {
    std::vector<std::string> expected = {std::string(kAppManifestGroup),
                                         std::string(kCoreBundleGroup)};
    for (const auto& g : kGroups)
        expected.push_back(g.group);
    std::vector<std::string> got;
    for (const auto& m : manifest_table().manifests()) {
        got.emplace_back(m.group);
        EXPECT_TRUE(m.permission_sets.empty()) << m.group;
        EXPECT_FALSE(m.global_scope_schema.has_value()) << m.group;
        for (const auto& p : m.permissions) {
            EXPECT_FALSE(p.description || p.scope_allowed || p.scope_denied || p.platforms ||
                         p.version)
                << p.identifier;
        }
    }
    EXPECT_EQ(got, expected);
}

TEST(ManifestTable, OwnManifestFollowsTheNamingRule) {
    const std::vector<std::string> own = own_commands();
    ASSERT_EQ(own.size(), 56u);
    EXPECT_EQ(strings(app_commands()), own);

    const PermissionManifest* m = manifest_table().find(kAppManifestGroup);
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(m->default_set.has_value());
    ASSERT_EQ(m->permissions.size(), 112u);

    std::vector<std::string> ids;
    for (const auto& p : m->permissions)
        ids.emplace_back(p.identifier);
    EXPECT_TRUE(std::ranges::is_sorted(ids));
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_TRUE(ids[i].starts_with(i < 56 ? "allow-" : "deny-")) << ids[i];

    for (const auto& cmd : own) {
        SCOPED_TRACE(cmd);
        const Permission* allow = m->find_permission("allow-" + dashed(cmd));
        const Permission* deny = m->find_permission("deny-" + dashed(cmd));
        ASSERT_NE(allow, nullptr);
        ASSERT_NE(deny, nullptr);
        EXPECT_EQ(strings(allow->allowed_commands), std::vector<std::string>{cmd});
        EXPECT_TRUE(allow->denied_commands.empty());
        EXPECT_EQ(strings(deny->denied_commands), std::vector<std::string>{cmd});
        EXPECT_TRUE(deny->allowed_commands.empty());
    }
    EXPECT_EQ(m->find_permission("allow-fm_list"), nullptr);
    EXPECT_EQ(m->find_permission("allow-velto-signin-forget-here")->allowed_commands[0],
              "velto_signin_forget_here");
    for (const auto& cmd : kSecuritySuite)
        EXPECT_EQ(m->find_permission("allow-" + dashed(cmd)), nullptr) << cmd;
}

TEST(ManifestTable, BuiltinGroupsHaveTheirCountsAndDefaults) {
    size_t all_commands = 0;
    for (const auto& g : kGroups) {
        SCOPED_TRACE(g.group);
        const PermissionManifest* m = manifest_table().find(g.group);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->permissions.size(), 2 * g.commands);
        ASSERT_TRUE(m->default_set.has_value());
        EXPECT_EQ(m->default_set->identifier, "default");
        EXPECT_EQ(m->default_set->description, "");
        EXPECT_EQ(m->default_set->permissions.size(), g.defaults);
        for (auto id : m->default_set->permissions) {
            const Permission* p = m->find_permission(id);
            ASSERT_NE(p, nullptr) << id;
            EXPECT_TRUE(id.starts_with("allow-")) << id;
            EXPECT_EQ(p->allowed_commands.size(), 1u);
        }
        // Each command has its allow and deny pair, as in the app's manifest.
        std::set<std::string> commands;
        for (const auto& p : m->permissions) {
            auto names =
                p.identifier.starts_with("allow-") ? p.allowed_commands : p.denied_commands;
            ASSERT_EQ(names.size(), 1u) << p.identifier;
            std::string stem = std::string(p.identifier.substr(p.identifier.find('-') + 1));
            EXPECT_EQ(stem, dashed(std::string(names[0])));
            commands.emplace(names[0]);
        }
        EXPECT_EQ(commands.size(), g.commands);
        all_commands += g.commands;
    }
    EXPECT_EQ(all_commands, 163u);
}

TEST(ManifestTable, CoreBundleExpandsToNinetyTwoInOrder) {
    const PermissionManifest* core = manifest_table().find(kCoreBundleGroup);
    ASSERT_NE(core, nullptr);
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
    EXPECT_EQ(walked.size(), 92u);
    EXPECT_EQ(std::set<std::string>(walked.begin(), walked.end()).size(), 92u) << "none twice";

    auto expanded = manifest_table().expand_set(kCoreBundleGroup, "default");
    ASSERT_TRUE(expanded.has_value()) << expanded.error().text;
    EXPECT_EQ(expanded->allowed, walked);
    EXPECT_TRUE(expanded->denied.empty());

    // The allowed table is exactly the own commands and these 92.
    std::vector<std::string> allowed = own_commands();
    allowed.insert(allowed.end(), walked.begin(), walked.end());
    std::ranges::sort(allowed);
    EXPECT_EQ(strings(compiled_access_table().allowed_keys()), allowed);
}

TEST(ManifestTable, ExpandingUnknownNamesFails) {
    struct Case {
        std::string name, group, set, error;
    };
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
    auto one = manifest_table().expand_set("event", "default");
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->allowed, (std::vector<std::string>{"event/listen", "event/unlisten",
                                                      "event/emit", "event/emit-to"}));
}

TEST(CommandLists, BuiltinCommandsCarryGroupAndDefault) {
    auto builtins = builtin_commands();
    ASSERT_EQ(builtins.size(), 163u);
    size_t granted = 0;
    std::set<std::string> allowed = [] {
        auto keys = compiled_access_table().allowed_keys();
        return std::set<std::string>(keys.begin(), keys.end());
    }();
    for (const auto& b : builtins) {
        SCOPED_TRACE(std::string(b.key));
        EXPECT_EQ(b.key, std::string(b.group) + "/" + std::string(b.name));
        EXPECT_EQ(b.default_granted, allowed.contains(std::string(b.key)));
        EXPECT_EQ(find_builtin_command(b.key), &b);
        granted += b.default_granted;
    }
    EXPECT_EQ(granted, 92u);

    struct Case {
        std::string key;
        bool known;
        bool granted;
    };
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
    ASSERT_EQ(served.size(), 76u);
    EXPECT_EQ(std::set<std::string>(served.begin(), served.end()).size(), 76u);
    const std::vector<std::string> own = own_commands();
    std::set<std::string> granted_set(own.begin(), own.end());

    size_t served_granted = 0;
    std::vector<std::string> served_not_granted;
    for (const auto& name : served) {
        if (granted_set.contains(name))
            ++served_granted;
        else
            served_not_granted.push_back(name);
    }
    std::ranges::sort(served_not_granted);
    EXPECT_EQ(served_granted, 53u);
    EXPECT_EQ(served_not_granted, kSecuritySuite);

    std::vector<std::string> not_served;
    for (const auto& name : own)
        if (std::ranges::find(served, name) == served.end())
            not_served.push_back(name);
    EXPECT_EQ(not_served, kUnserved);
    EXPECT_EQ(strings(unserved_app_commands()), kUnserved);
}

} // namespace
} // namespace velto::access
