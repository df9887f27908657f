// Build-time generator of the compiled-in access-control data.
//
// Reads the data files of src/main/acl/ (the app's command list, the built-in
// command groups, the configured capability, the dispatcher's names and the
// names it serves without a permission), checks them, resolves the capability
// into the allowed-command keys, and writes one header of constexpr tables.
// Any fault in the data ends the run with a message naming the file, so the
// build fails instead of shipping a wrong table.
//
// Usage: acl_gen --app-commands F --builtin-groups F --capability F
//                --dispatcher F --ungranted F --output F

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

// The counts the window shell's built-in groups and the capability fix. A change
// to the data that breaks one of them is a fault of the data, not a new rule.
// The app's own commands are not counted by hand: their lists are checked
// against each other, and what the capability must allow follows from them.
constexpr size_t kCoreDefaultCount = 92;
constexpr size_t kGrantCount = 4;

// Granted app commands that no command of this program serves; their calls
// pass the table and are answered "Command {} not found".
constexpr std::array<std::string_view, 3> kUnservedAppCommands = {
    "kuvo_devtools", "kuvo_private_window", "kuvo_set_options"};

struct GroupRule {
    std::string_view name;
    size_t commands;
    size_t defaults;
};

// The nine built-in groups, in the order of the manifest table.
constexpr std::array<GroupRule, 9> kGroupRules = {{
    {"app", 15, 8},
    {"event", 4, 4},
    {"image", 5, 5},
    {"menu", 22, 22},
    {"path", 8, 8},
    {"resource", 1, 1},
    {"tray", 12, 12},
    {"webview", 18, 4},
    {"window", 78, 28},
}};

// The order in which the core bundle's default set names the group defaults.
constexpr std::array<std::string_view, 9> kCoreOrder = {
    "path", "event", "window", "webview", "app", "image", "resource", "menu", "tray"};

constexpr std::string_view kAppManifest = "__app__";
constexpr std::string_view kCoreBundle = "core";

[[noreturn]] void die(const std::string& where, const std::string& what) {
    std::fprintf(stderr, "acl_gen: %s: %s\n", where.c_str(), what.c_str());
    std::exit(1);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        die(path, "cannot read the file");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool is_lower_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// An app command name: lower-case letters, digits and "_", starting with a letter.
bool is_app_command_name(std::string_view s) {
    if (s.empty() || !(s[0] >= 'a' && s[0] <= 'z'))
        return false;
    return std::ranges::all_of(s, [](char c) { return is_lower_alnum(c) || c == '_'; });
}

// A built-in command name: lower-case words joined by "-".
bool is_builtin_command_name(std::string_view s) {
    if (s.empty() || !(s[0] >= 'a' && s[0] <= 'z') || s.back() == '-' ||
        s.find("--") != std::string_view::npos)
        return false;
    return std::ranges::all_of(s, [](char c) { return is_lower_alnum(c) || c == '-'; });
}

// A window or web-view label glob: "*" is the only special character.
bool is_supported_glob(std::string_view s) {
    if (s.empty())
        return false;
    return std::ranges::all_of(s, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.' || c == '*';
    });
}

// A DNS name in canonical form: non-empty labels of lower-case letters, digits
// and inner "-", joined by ".".
bool is_host_name(std::string_view s) {
    if (s.empty() || s.size() > 253)
        return false;
    size_t start = 0;
    while (true) {
        size_t dot = s.find('.', start);
        std::string_view label =
            s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        if (!std::ranges::all_of(label, [](char c) { return is_lower_alnum(c) || c == '-'; }))
            return false;
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

// The remote patterns the access table supports: "https://" and a host, or
// "https://*." and a domain; no port, path, query or fragment.
bool is_supported_remote_pattern(std::string_view s) {
    constexpr std::string_view scheme = "https://";
    if (!s.starts_with(scheme))
        return false;
    std::string_view host = s.substr(scheme.size());
    if (host.starts_with("*."))
        host.remove_prefix(2);
    return is_host_name(host);
}

struct NameList {
    std::string path;
    std::vector<std::string> names; // in file order
};

// Reads one name a line; "#" starts a comment; blank lines are skipped.
NameList read_name_list(const std::string& path) {
    NameList list{path, {}};
    std::istringstream in(read_file(path));
    std::string line;
    int number = 0;
    std::set<std::string> seen;
    while (std::getline(in, line)) {
        ++number;
        if (auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos)
            continue;
        auto last = line.find_last_not_of(" \t\r");
        std::string name = line.substr(first, last - first + 1);
        std::string where = path + ":" + std::to_string(number);
        if (!is_app_command_name(name))
            die(where, "\"" + name + "\" is not a command name");
        if (!seen.insert(name).second)
            die(where, name + " is listed twice");
        list.names.push_back(name);
    }
    return list;
}

bool contains(const std::vector<std::string>& v, std::string_view s) {
    return std::ranges::find(v, s) != v.end();
}

Json read_json(const std::string& path) {
    try {
        return Json::parse(read_file(path));
    } catch (const Json::exception& e) {
        die(path, e.what());
    }
}

std::vector<std::string> string_array(const Json& value, const std::string& where) {
    if (!value.is_array())
        die(where, "expected an array of texts");
    std::vector<std::string> out;
    for (const auto& item : value) {
        if (!item.is_string())
            die(where, "expected an array of texts");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// "fm_new_file" -> "fm-new-file"
std::string permission_stem(std::string_view command) {
    std::string s(command);
    std::ranges::replace(s, '_', '-');
    return s;
}

struct Permission {
    std::string identifier;
    size_t command; // index into Manifest::commands
    bool allow;
};

struct Manifest {
    std::string group;
    bool builtin = false;                // built-in commands are keyed "<group>/<name>"
    std::vector<std::string> commands;   // in byte order
    std::vector<Permission> permissions; // in byte order of the identifier
    bool has_default = false;
    std::vector<std::string> default_set; // permission identifiers, in order

    std::string key(size_t command) const {
        return builtin ? group + "/" + commands[command] : commands[command];
    }
    const Permission* find_permission(std::string_view id) const {
        for (const auto& p : permissions)
            if (p.identifier == id)
                return &p;
        return nullptr;
    }
};

Manifest make_manifest(std::string group, bool builtin, std::vector<std::string> commands,
                       const std::string& where) {
    Manifest m;
    m.group = std::move(group);
    m.builtin = builtin;
    m.commands = std::move(commands);
    std::ranges::sort(m.commands);
    for (size_t i = 0; i < m.commands.size(); ++i) {
        std::string stem = permission_stem(m.commands[i]);
        m.permissions.push_back({"allow-" + stem, i, true});
        m.permissions.push_back({"deny-" + stem, i, false});
    }
    std::ranges::sort(m.permissions, {}, &Permission::identifier);
    for (size_t i = 1; i < m.permissions.size(); ++i)
        if (m.permissions[i].identifier == m.permissions[i - 1].identifier)
            die(where, "two commands of " + m.group + " give the permission " +
                           m.permissions[i].identifier);
    return m;
}

struct Resolved {
    std::vector<std::string> allowed; // in order of first mention
    std::vector<std::string> denied;
};

class Resolver {
  public:
    Resolver(const std::vector<Manifest>& manifests, std::string where)
        : m_manifests(manifests), m_where(std::move(where)) {}

    // Adds what one permission or set allows and denies. `group` is the
    // manifest against which a bare identifier is read.
    void add(std::string_view group, std::string_view name, Resolved& out,
             std::vector<std::string>& stack) {
        std::string owner(group), id(name);
        if (auto colon = name.find(':'); colon != std::string_view::npos) {
            owner = std::string(name.substr(0, colon));
            id = std::string(name.substr(colon + 1));
        }
        const Manifest* m = find(owner);
        if (!m)
            die(m_where, "\"" + std::string(name) + "\" names no manifest");
        if (const Permission* p = m->find_permission(id)) {
            (p->allow ? out.allowed : out.denied).push_back(m->key(p->command));
            return;
        }
        if (id == "default" && m->has_default) {
            std::string qualified = owner + ":" + id;
            if (contains(stack, qualified))
                die(m_where, "permission set " + qualified + " includes itself");
            stack.push_back(qualified);
            for (const auto& member : m->default_set)
                add(owner, member, out, stack);
            stack.pop_back();
            return;
        }
        die(m_where, "\"" + std::string(name) + "\" names no permission of " + owner);
    }

  private:
    const Manifest* find(std::string_view group) const {
        for (const auto& m : m_manifests)
            if (m.group == group)
                return &m;
        return nullptr;
    }

    const std::vector<Manifest>& m_manifests;
    std::string m_where;
};

void check_no_repeats(const std::vector<std::string>& keys, const std::string& where,
                      std::string_view what) {
    std::set<std::string> seen;
    for (const auto& k : keys)
        if (!seen.insert(k).second)
            die(where, std::string(what) + " reaches " + k + " twice");
}

// A C++ string literal of a name the checks above limited to plain ASCII.
std::string c_literal(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

std::string string_array_decl(std::string_view name, const std::vector<std::string>& items) {
    std::string out = "inline constexpr std::array<std::string_view, " +
                      std::to_string(items.size()) + "> " + std::string(name) + " = {{\n";
    for (const auto& s : items)
        out += "    " + c_literal(s) + ",\n";
    return out + "}};\n\n";
}

struct Options {
    std::string app_commands, builtin_groups, capability, dispatcher, ungranted, output;
};

Options parse_options(int argc, char** argv) {
    Options o;
    std::map<std::string_view, std::string*> flags = {
        {"--app-commands", &o.app_commands}, {"--builtin-groups", &o.builtin_groups},
        {"--capability", &o.capability},     {"--dispatcher", &o.dispatcher},
        {"--ungranted", &o.ungranted},       {"--output", &o.output},
    };
    for (int i = 1; i < argc; ++i) {
        auto it = flags.find(argv[i]);
        if (it == flags.end() || i + 1 >= argc)
            die("usage", std::string("unexpected argument ") + argv[i]);
        *it->second = argv[++i];
    }
    for (const auto& [flag, value] : flags)
        if (value->empty())
            die("usage", "missing " + std::string(flag));
    return o;
}

} // namespace

int main(int argc, char** argv) {
    const Options opt = parse_options(argc, argv);

    // The app's own commands against the dispatcher's names.
    const NameList app = read_name_list(opt.app_commands);
    const NameList served = read_name_list(opt.dispatcher);
    const NameList ungranted = read_name_list(opt.ungranted);
    for (const auto& name : app.names) {
        bool unserved = std::ranges::find(kUnservedAppCommands, name) != kUnservedAppCommands.end();
        if (unserved && contains(served.names, name))
            die(served.path, name + " is served, but it is known as a command no handler serves");
        if (!unserved && !contains(served.names, name))
            die(app.path, name + " has a permission, but the dispatcher does not serve it");
    }
    for (auto name : kUnservedAppCommands)
        if (!contains(app.names, name))
            die(app.path, "the unserved command " + std::string(name) + " is missing");
    for (const auto& name : served.names)
        if (!contains(app.names, name) && !contains(ungranted.names, name))
            die(served.path, "the dispatcher serves " + name +
                                 ", but it has no own-manifest permission and is not listed as "
                                 "ungranted");
    for (const auto& name : ungranted.names) {
        if (!contains(served.names, name))
            die(ungranted.path, name + " is not served by the dispatcher");
        if (contains(app.names, name))
            die(ungranted.path, name + " also has a permission in the app's command list");
    }

    // The manifests: the app's own, the core bundle, the nine built-in groups.
    std::vector<Manifest> manifests;
    manifests.push_back(make_manifest(std::string(kAppManifest), false, app.names, app.path));

    const Json groups_doc = read_json(opt.builtin_groups);
    const std::string& gpath = opt.builtin_groups;
    if (!groups_doc.is_object() || !groups_doc.contains("groups") ||
        !groups_doc["groups"].is_array() || !groups_doc.contains("core") ||
        !groups_doc["core"].is_object())
        die(gpath, "expected an object with \"core\" and \"groups\"");

    Manifest core;
    core.group = std::string(kCoreBundle);
    core.has_default = true;
    core.default_set = string_array(groups_doc["core"].value("default", Json()), gpath + ": core");
    std::vector<std::string> expected_core;
    for (auto g : kCoreOrder)
        expected_core.push_back(std::string(g) + ":default");
    if (core.default_set != expected_core)
        die(gpath, "the core default set must name the group defaults in the order path, event, "
                   "window, webview, app, image, resource, menu, tray");
    manifests.push_back(core);

    const Json& groups = groups_doc["groups"];
    if (groups.size() != kGroupRules.size())
        die(gpath, "lists " + std::to_string(groups.size()) + " groups; expected 9");
    for (size_t gi = 0; gi < kGroupRules.size(); ++gi) {
        const GroupRule& rule = kGroupRules[gi];
        const Json& g = groups[gi];
        if (!g.is_object() || g.value("name", "") != rule.name)
            die(gpath, "group " + std::to_string(gi + 1) + " must be " + std::string(rule.name));
        const std::string where = gpath + ": group " + std::string(rule.name);
        std::vector<std::string> defaults = string_array(g.value("default", Json()), where);
        std::vector<std::string> others = string_array(g.value("other", Json()), where);
        std::vector<std::string> all = defaults;
        all.insert(all.end(), others.begin(), others.end());
        std::set<std::string> seen;
        for (const auto& c : all) {
            if (!is_builtin_command_name(c))
                die(where, "\"" + c + "\" is not a command name");
            if (!seen.insert(c).second)
                die(where, c + " is listed twice");
        }
        if (all.size() != rule.commands || defaults.size() != rule.defaults)
            die(where, "has " + std::to_string(all.size()) + " commands, " +
                           std::to_string(defaults.size()) + " of them by default; expected " +
                           std::to_string(rule.commands) + " and " + std::to_string(rule.defaults));
        Manifest m = make_manifest(std::string(rule.name), true, all, where);
        m.has_default = true;
        for (const auto& c : defaults)
            m.default_set.push_back("allow-" + permission_stem(c));
        manifests.push_back(std::move(m));
    }

    // The core bundle's default set on its own: the built-in commands pages get.
    Resolved core_set;
    {
        std::vector<std::string> stack;
        Resolver(manifests, gpath).add(kCoreBundle, "default", core_set, stack);
        check_no_repeats(core_set.allowed, gpath, "the core default set");
        if (core_set.allowed.size() != kCoreDefaultCount || !core_set.denied.empty())
            die(gpath, "the core default set allows " + std::to_string(core_set.allowed.size()) +
                           " commands; expected " + std::to_string(kCoreDefaultCount));
    }

    // The capability: its grants and the permissions it gives them.
    const Json cap = read_json(opt.capability);
    const std::string& cpath = opt.capability;
    if (!cap.is_object())
        die(cpath, "expected an object");
    std::vector<std::string> windows =
        string_array(cap.value("windows", Json()), cpath + ": windows");
    std::vector<std::string> webviews =
        string_array(cap.value("webviews", Json::array()), cpath + ": webviews");
    for (const auto* list : {&windows, &webviews}) {
        std::set<std::string> seen;
        for (const auto& p : *list) {
            if (!is_supported_glob(p))
                die(cpath, "unsupported label pattern \"" + p + "\"");
            if (!seen.insert(p).second)
                die(cpath, "the label pattern " + p + " is listed twice");
        }
    }
    if (windows.empty() && webviews.empty())
        die(cpath, "the capability names no window");

    struct Context {
        bool local;
        std::string pattern;
    };
    std::vector<Context> contexts;
    const Json& jcontexts = cap.value("contexts", Json());
    if (!jcontexts.is_array())
        die(cpath, "expected \"contexts\" to be an array");
    for (const auto& c : jcontexts) {
        if (c.is_object() && c.size() == 1 && c.contains("local") && c["local"] == true) {
            contexts.push_back({true, ""});
        } else if (c.is_object() && c.size() == 1 && c.contains("remote") &&
                   c["remote"].is_string()) {
            std::string p = c["remote"].get<std::string>();
            if (!is_supported_remote_pattern(p))
                die(cpath, "unsupported remote pattern \"" + p +
                               "\" (expected https:// and a host or *. and a domain)");
            contexts.push_back({false, p});
        } else {
            die(cpath, "a context must be {\"local\": true} or {\"remote\": \"<pattern>\"}");
        }
    }
    for (size_t i = 0; i < contexts.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (contexts[i].local == contexts[j].local &&
                contexts[i].pattern == contexts[j].pattern)
                die(cpath, "a context is listed twice");
    if (contexts.size() != kGrantCount)
        die(cpath, "has " + std::to_string(contexts.size()) + " contexts; expected " +
                       std::to_string(kGrantCount));

    std::vector<std::string> granted =
        string_array(cap.value("permissions", Json()), cpath + ": permissions");
    Resolved resolved;
    {
        std::set<std::string> seen;
        Resolver resolver(manifests, cpath);
        for (const auto& p : granted) {
            if (!seen.insert(p).second)
                die(cpath, "the permission " + p + " is listed twice");
            std::vector<std::string> stack;
            resolver.add(kAppManifest, p, resolved, stack);
        }
    }
    check_no_repeats(resolved.allowed, cpath, "the capability");
    check_no_repeats(resolved.denied, cpath, "the capability");
    std::vector<std::string> allowed = resolved.allowed;
    std::ranges::sort(allowed);
    std::vector<std::string> denied = resolved.denied;
    std::ranges::sort(denied);

    // Exactly the app's own commands and the core bundle's built-in ones. A missing
    // or extra grant is named first, so the message says which line to fix.
    for (const auto& name : app.names)
        if (!std::ranges::binary_search(allowed, name))
            die(cpath, "the app command " + name + " is not granted (its permission is allow-" +
                           permission_stem(name) + ")");
    for (const auto& key : core_set.allowed)
        if (!std::ranges::binary_search(allowed, key))
            die(cpath, "the built-in command " + key + " of the core default set is not granted");
    for (const auto& key : resolved.allowed)
        if (!contains(app.names, key) && !contains(core_set.allowed, key))
            die(cpath, "the capability grants " + key +
                           ", which is neither an app command nor in the core default set");
    for (const auto& key : resolved.denied)
        die(cpath, "the capability denies " + key + "; it must deny nothing");
    // The names above already decide it; the totals stay as the last guard.
    const size_t allowed_count = app.names.size() + kCoreDefaultCount;
    if (resolved.allowed.size() != allowed_count)
        die(cpath, "allows " + std::to_string(resolved.allowed.size()) + " commands; expected " +
                       std::to_string(allowed_count));

    // The header.
    std::string out;
    out += "// Generated by acl_gen from src/main/acl/ at build time. Do not edit.\n";
    out += "#pragma once\n\n#include <algorithm>\n#include <array>\n#include <optional>\n";
    out += "#include <span>\n#include <string_view>\n\n#include \"access/access_table.hpp\"\n\n";
    out += "namespace velto::access::data {\n\n";
    out += "// The allowed command keys, in byte order; every one has the grants below.\n";
    out += string_array_decl("kAllowedKeys", allowed);
    out += "// The denied command keys, in byte order.\n";
    out += string_array_decl("kDeniedKeys", denied);

    out += "// One grant of every allowed key: its execution context.\n";
    out += "struct GrantData {\n    bool local;\n    std::string_view url_pattern;  // remote "
           "only\n};\n\n";
    out += "inline constexpr std::array<GrantData, " + std::to_string(contexts.size()) +
           "> kGrants = {{\n";
    for (const auto& c : contexts)
        out += std::string("    {") + (c.local ? "true" : "false") + ", " + c_literal(c.pattern) +
               "},\n";
    out += "}};\n\n";
    out += "// The label patterns of every grant, in order.\n";
    out += string_array_decl("kWindowPatterns", windows);
    out += string_array_decl("kWebviewPatterns", webviews);

    std::vector<std::string> app_sorted = app.names;
    std::ranges::sort(app_sorted);
    out += string_array_decl("kAppCommands", app_sorted);
    out += string_array_decl("kDispatcherCommands", served.names);
    out += string_array_decl(
        "kUnservedAppCommands",
        std::vector<std::string>(kUnservedAppCommands.begin(), kUnservedAppCommands.end()));

    struct Builtin {
        std::string key, group, name;
        bool granted;
    };
    std::vector<Builtin> builtins;
    for (const auto& m : manifests) {
        if (!m.builtin)
            continue;
        for (size_t i = 0; i < m.commands.size(); ++i) {
            std::string key = m.key(i);
            builtins.push_back(
                {key, m.group, m.commands[i], std::ranges::binary_search(allowed, key)});
        }
    }
    std::ranges::sort(builtins, {}, &Builtin::key);
    out += "// Every command of the built-in groups, in byte order of the key.\n";
    out += "inline constexpr std::array<BuiltinCommand, " + std::to_string(builtins.size()) +
           "> kBuiltinCommands = {{\n";
    for (const auto& b : builtins)
        out += "    {" + c_literal(b.key) + ", " + c_literal(b.group) + ", " + c_literal(b.name) +
               ", " + (b.granted ? "true" : "false") + "},\n";
    out += "}};\n\n";

    out += "// The permission manifests. Each permission names one command of its\n";
    out += "// manifest's command list.\n";
    out +=
        "constexpr Permission allow_one(std::string_view id, const std::string_view* command) {\n";
    out += "    return {id, std::nullopt, {command, 1}, {}, std::nullopt, std::nullopt, "
           "std::nullopt,\n";
    out += "            std::nullopt};\n}\n";
    out +=
        "constexpr Permission deny_one(std::string_view id, const std::string_view* command) {\n";
    out += "    return {id, std::nullopt, {}, {command, 1}, std::nullopt, std::nullopt, "
           "std::nullopt,\n";
    out += "            std::nullopt};\n}\n\n";
    for (size_t mi = 0; mi < manifests.size(); ++mi) {
        const Manifest& m = manifests[mi];
        const std::string n = std::to_string(mi);
        out += "// " + m.group + "\n";
        out += string_array_decl("kCommands" + n, m.commands);
        out += "inline constexpr std::array<Permission, " + std::to_string(m.permissions.size()) +
               "> kPermissions" + n + " = {{\n";
        for (const auto& p : m.permissions)
            out += std::string("    ") + (p.allow ? "allow_one(" : "deny_one(") +
                   c_literal(p.identifier) + ", &kCommands" + n + "[" + std::to_string(p.command) +
                   "]),\n";
        out += "}};\n";
        if (m.has_default)
            out += string_array_decl("kDefaultSet" + n, m.default_set);
        else
            out += "\n";
    }
    out += "inline constexpr std::array<PermissionManifest, " + std::to_string(manifests.size()) +
           "> kManifests = {{\n";
    for (size_t mi = 0; mi < manifests.size(); ++mi) {
        const Manifest& m = manifests[mi];
        const std::string n = std::to_string(mi);
        std::string default_set = m.has_default
                                      ? "PermissionSet{\"default\", \"\", kDefaultSet" + n + "}"
                                      : "std::nullopt";
        out += "    {" + c_literal(m.group) + ", " + default_set + ", kPermissions" + n +
               ", {}, std::nullopt},\n";
    }
    out += "}};\n\n";

    out += "static_assert(kAllowedKeys.size() == " + std::to_string(allowed_count) + ");\n";
    out += "static_assert(std::ranges::is_sorted(kAllowedKeys));\n";
    out += "static_assert(std::ranges::adjacent_find(kAllowedKeys) == kAllowedKeys.end());\n";
    out += "static_assert(kAppCommands.size() == " + std::to_string(app.names.size()) + ");\n";
    out += "static_assert(kDispatcherCommands.size() == " + std::to_string(served.names.size()) +
           ");\n";
    out += "static_assert(std::ranges::is_sorted(kBuiltinCommands, {}, &BuiltinCommand::key));\n";
    out += "static_assert(std::ranges::count_if(kBuiltinCommands, [](const BuiltinCommand& c) { "
           "return c.default_granted; }) == " +
           std::to_string(kCoreDefaultCount) + ");\n\n";
    out += "}  // namespace velto::access::data\n";

    // Written whole to a temporary file and renamed, so a failed run leaves no half table.
    std::string tmp = opt.output + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << out;
        if (!f)
            die(opt.output, "cannot write the file");
    }
    if (std::rename(tmp.c_str(), opt.output.c_str()) != 0)
        die(opt.output, "cannot write the file");
    return 0;
}
