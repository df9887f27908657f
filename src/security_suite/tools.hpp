#pragma once
// The firewall, connection and signature-mirror commands' work: the programs
// they run (ufw, ss, curl) and the reading of what those print.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace velto::security_suite {

// How long ufw or ss may run before it is killed: both answer in well under a
// second, and the commands hold the suite lock and the event-loop thread meanwhile.
inline constexpr std::chrono::milliseconds kToolTimeout{30'000};
// curl is told to give up after 5 s (--max-time); this only catches a curl that
// does not keep to it.
inline constexpr std::chrono::milliseconds kCurlTimeout{15'000};

// "allow" for exactly "allow", else "deny".
std::string_view action_word(std::string_view action);

// ufw's arguments: the action word, then, with a port, "from any to any port N".
std::vector<std::string> ufw_rule_args(std::string_view action, std::optional<uint16_t> port);

// Runs `ufw <args>` and checks that it ran and exited 0; fails with
// "the firewall rule was not set" otherwise. Its output is not used.
Result<void> set_firewall_rule(std::string_view action, std::optional<uint16_t> port);

// The lines of `ufw status verbose` that contain "ALLOW" (case-sensitive), trimmed.
std::vector<std::string> list_firewall_rules(std::string_view status_text);

struct Connection {
    std::string local;  // fifth field, or ""
    std::string remote; // sixth field, or ""
    std::string pid;    // seventh field (the process column), or ""
    bool operator==(const Connection&) const = default;
};

// The lines of `ss -tunp` that contain "ESTAB", split at runs of white space.
std::vector<Connection> inspect_connections(std::string_view ss_text);

// Whether curl's output, trimmed, is exactly "200".
bool mirror_answered(std::string_view curl_output);

// curl's eight arguments for the mirror address.
std::vector<std::string> curl_probe_args(const std::string& mirror);

// The runs, through the child-process runner (standard output as text, "" when
// the program cannot be started).
std::string ufw_status_text();
std::string ss_text();
std::string curl_probe(const std::string& mirror);

} // namespace velto::security_suite
