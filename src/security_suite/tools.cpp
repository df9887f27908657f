#include "tools.hpp"

#include <sys/wait.h>

#include "common/child_process.hpp"
#include "messages.hpp"
#include "system_monitor/gate.hpp"

namespace velto::security_suite {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

// Calls `fn` with each line; a line ends at a line feed, a carriage return before
// it is dropped.
template <class Fn> void for_each_line(std::string_view text, Fn fn) {
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos)
            line.remove_suffix(1);
        fn(line);
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
}

std::vector<std::string_view> split_whitespace(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_space(s[i]))
            ++i;
        std::size_t start = i;
        while (i < s.size() && !is_space(s[i]))
            ++i;
        if (i > start)
            out.push_back(s.substr(start, i - start));
    }
    return out;
}

} // namespace

std::string_view action_word(std::string_view action) {
    return action == "allow" ? "allow" : "deny";
}

std::vector<std::string> ufw_rule_args(std::string_view action, std::optional<uint16_t> port) {
    std::vector<std::string> args{std::string(action_word(action))};
    if (port) {
        for (const char* w : {"from", "any", "to", "any", "port"})
            args.emplace_back(w);
        args.push_back(std::to_string(*port));
    }
    return args;
}

Result<void> set_firewall_rule(std::string_view action, std::optional<uint16_t> port) {
    SpawnOptions options;
    options.argv.push_back("ufw");
    for (auto& a : ufw_rule_args(action, port))
        options.argv.push_back(std::move(a));
    auto run = run_and_capture(std::move(options), kToolTimeout);
    if (!run || run->timed_out || !WIFEXITED(run->status) || WEXITSTATUS(run->status) != 0)
        return fail(messages::rule_not_set());
    return {};
}

std::vector<std::string> list_firewall_rules(std::string_view status_text) {
    std::vector<std::string> rules;
    for_each_line(status_text, [&](std::string_view line) {
        if (line.find("ALLOW") != std::string_view::npos)
            rules.emplace_back(trim(line));
    });
    return rules;
}

std::vector<Connection> inspect_connections(std::string_view ss_text) {
    std::vector<Connection> out;
    for_each_line(ss_text, [&](std::string_view line) {
        if (line.find("ESTAB") == std::string_view::npos)
            return;
        auto fields = split_whitespace(line);
        auto field = [&](std::size_t n) {
            return fields.size() > n ? std::string(fields[n]) : std::string();
        };
        out.push_back(Connection{field(4), field(5), field(6)});
    });
    return out;
}

bool mirror_answered(std::string_view curl_output) {
    return trim(curl_output) == "200";
}

std::vector<std::string> curl_probe_args(const std::string& mirror) {
    return {"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "5", mirror};
}

std::string ufw_status_text() {
    return system_monitor::run_and_capture("ufw", {"status", "verbose"}, kToolTimeout);
}

std::string ss_text() {
    return system_monitor::run_and_capture("ss", {"-tunp"}, kToolTimeout);
}

std::string curl_probe(const std::string& mirror) {
    return system_monitor::run_and_capture("curl", curl_probe_args(mirror), kCurlTimeout);
}

} // namespace velto::security_suite
