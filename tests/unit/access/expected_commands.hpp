#pragma once
// The expected command and access tables, read from
// tests/fixtures/access/expected_commands.txt (the file explains its columns).
// The access and dispatcher tests compare the built tables with it and take
// every total from it, so that the list stands in one place.

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velto::test {

struct ExpectedCommand {
    std::string key;
    bool granted = false;
    std::string route; // "sync" or "task"; empty when the dispatcher does not serve it
    std::string app;   // the panel whose app gate it has; empty for none

    bool builtin() const { return key.find('/') != std::string::npos; }
    bool served() const { return !route.empty(); }
    // The built-in group of a built-in command ("window" for "window/title").
    std::string group() const { return builtin() ? key.substr(0, key.find('/')) : std::string(); }
};

namespace detail {

inline std::vector<ExpectedCommand> read_expected_commands() {
    const std::string path = VELTO_EXPECTED_COMMANDS;
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error(path + ": cannot read the file");
    auto fault = [&](int number, const std::string& what) {
        return std::runtime_error(path + ":" + std::to_string(number) + ": " + what);
    };
    const std::set<std::string> apps = {"terminal", "file-manager", "system-monitor",
                                        "security-suite", "remote-desktop"};
    std::vector<ExpectedCommand> out;
    std::set<std::string> seen;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        for (size_t at = 0; (at = line.find_first_not_of(' ', at)) != std::string::npos;) {
            size_t end = std::min(line.find(' ', at), line.size());
            fields.push_back(line.substr(at, end - at));
            at = end;
        }
        if (fields.size() != 4)
            throw fault(number, "expected four columns: key, granted, route, app");
        ExpectedCommand c{fields[0], fields[1] == "yes", fields[2] == "-" ? "" : fields[2],
                          fields[3] == "-" ? "" : fields[3]};
        if (fields[1] != "yes" && fields[1] != "no")
            throw fault(number, "granted is yes or no");
        if (c.served() && c.route != "sync" && c.route != "task")
            throw fault(number, "route is sync, task or -");
        if (!c.app.empty() && !apps.contains(c.app))
            throw fault(number, "unknown app " + c.app);
        if (c.builtin() && (c.served() || !c.app.empty()))
            throw fault(number, "a built-in command has no route and no app");
        if (!c.app.empty() && !c.served())
            throw fault(number, "an app's command is served by the dispatcher");
        if (!c.granted && !c.served() && !c.builtin())
            throw fault(number, "an app command that is neither served nor granted has no place");
        if (!seen.insert(c.key).second)
            throw fault(number, c.key + " is listed twice");
        out.push_back(std::move(c));
    }
    return out;
}

} // namespace detail

// Every line of the file, in file order.
inline const std::vector<ExpectedCommand>& expected_commands() {
    static const std::vector<ExpectedCommand> all = detail::read_expected_commands();
    return all;
}

// The keys of the lines that `keep` picks, in file order.
inline std::vector<std::string>
expected_keys(const std::function<bool(const ExpectedCommand&)>& keep) {
    std::vector<std::string> out;
    for (const auto& c : expected_commands())
        if (keep(c))
            out.push_back(c.key);
    return out;
}

// The same, in byte order.
inline std::vector<std::string>
sorted_expected_keys(const std::function<bool(const ExpectedCommand&)>& keep) {
    std::vector<std::string> out = expected_keys(keep);
    std::ranges::sort(out);
    return out;
}

} // namespace velto::test
