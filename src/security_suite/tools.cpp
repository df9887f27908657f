/*
 * Turns firewall, connection and mirror requests into argument lists for ufw, ss and curl, runs
 * them under a time limit and picks the useful parts out of their text. The functions that build
 * arguments or read output start no process, so they work on plain strings. Only set_firewall_rule
 * looks at the exit status; the other runs hand back text alone, so a program that cannot start
 * reads as no rules, no connections or no answer.
 */
#include "tools.hpp"

#include <sys/wait.h>

#include "common/ascii_text.hpp"
#include "common/child_process.hpp"
#include "messages.hpp"

namespace velto::security_suite {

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
    // Order matters: run is tested before it is dereferenced, and WEXITSTATUS has a meaning only
    // once WIFEXITED holds.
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
        // Fields count from 0, after ss's Netid, State, Recv-Q and Send-Q columns, so 4 is the
        // local address. A short line gives "" instead of an access past the end.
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
    // The body is discarded, which leaves the status code as the only output for mirror_answered
    // to compare.
    return {"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "5", mirror};
}

std::string ufw_status_text() {
    return run_and_capture("ufw", {"status", "verbose"}, kToolTimeout);
}

std::string ss_text() {
    return run_and_capture("ss", {"-tunp"}, kToolTimeout);
}

std::string curl_probe(const std::string& mirror) {
    return run_and_capture("curl", curl_probe_args(mirror), kCurlTimeout);
}

} // namespace velto::security_suite
