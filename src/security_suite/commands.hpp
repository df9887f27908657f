#pragma once
// The security-suite app's 23 page commands. The dispatcher has resolved `state`
// (the registered SuiteState), read the page arguments and passed the
// security-suite gate (security_suite/gate.hpp): outside the build whose
// compiled-in start address contains "/app/security-suite" no body runs, so
// neither the lock nor any file is touched. Every command except av_scan takes
// the suite lock ("busy" when it is
// poisoned) and holds it until its reply is built, file reading and program runs
// included. All are synchronous and block the calling thread while they run.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "suite_state.hpp"

namespace velto::security_suite::commands {

// {quarantine_count, rt_dirs, rt_on, shield}, one view under one hold of the lock.
Result<nlohmann::json> status(SuiteState& state);

// --- scanning ---

// {files: [{path, signature}], infected: count, mode, root, scanned}. The root is
// $HOME ("." when unset or not UTF-8) for "quick" and "full", `path` (".") for
// "custom"; any other mode fails with "unknown scan mode". Takes no lock.
Result<nlohmann::json> av_scan(SuiteState& state, const std::string& mode,
                               const std::optional<std::string>& path);

// {infected: [{path, signature}], path, scanned}: the top level of the folder only.
Result<nlohmann::json> usb_scan(SuiteState& state, const std::string& path);

// {infected: bool, path, signature: text or null}.
Result<nlohmann::json> download_check(SuiteState& state, const std::string& path);

// --- quarantine ---

// {original, quarantined: entry name, size}; "cannot read file".
Result<nlohmann::json> av_quarantine(SuiteState& state, const std::string& path);

// {items: [{name, original, size}]}.
Result<nlohmann::json> av_quarantine_list(SuiteState& state);

// {restored: name, to: original}; "not quarantined", "cannot restore" (the entry
// then stays in the quarantine).
Result<nlohmann::json> av_quarantine_restore(SuiteState& state, const std::string& name);

// {deleted: name}; "not quarantined". No file is removed.
Result<nlohmann::json> av_quarantine_delete(SuiteState& state, const std::string& name);

// --- protection settings ---

// {folders}.
Result<nlohmann::json> shield_folders(SuiteState& state);
// {folders} after appending `folder` unless a byte-equal one is listed.
Result<nlohmann::json> shield_add(SuiteState& state, const std::string& folder);
// {folders} after removing every byte-equal element.
Result<nlohmann::json> shield_remove(SuiteState& state, const std::string& folder);
// {dirs: rt_dirs, on}.
Result<nlohmann::json> rt_protect(SuiteState& state, bool on);
// {paths: []}.
Result<nlohmann::json> exclusions(SuiteState& state);
// {added: path}.
Result<nlohmann::json> exclusion_add(SuiteState& state, const std::string& path);
// {removed: path}.
Result<nlohmann::json> exclusion_remove(SuiteState& state, const std::string& path);
// {items: []}.
Result<nlohmann::json> schedule(SuiteState& state);
// {added: {mode, time}}.
Result<nlohmann::json> schedule_add(SuiteState& state, const std::string& mode,
                                    const std::string& time);
// {removed: id}.
Result<nlohmann::json> schedule_remove(SuiteState& state, const std::string& id);
// {events: []}.
Result<nlohmann::json> history(SuiteState& state);

// --- firewall, connections, signature mirror ---

// {engine: "ufw", rules: [{rule}]}: the allow lines of `ufw status verbose`.
Result<nlohmann::json> fw_rules(SuiteState& state);

// {action: "allow" or "deny", engine: "ufw", set: name} once
// `ufw <action> [from any to any port <port>]` succeeded; "the firewall rule was
// not set" when ufw cannot be started, runs too long or exits with a failure.
Result<nlohmann::json> fw_set_rule(SuiteState& state, const std::string& name,
                                   const std::string& action, std::optional<uint16_t> port);

// {connections: [{local, pid, remote}], engine: "ss"}: the established sockets of
// `ss -tunp`.
Result<nlohmann::json> net_inspect(SuiteState& state);

// {message, mirror, online}: whether the signature mirror (the web origin +
// "/clamav") answers 200 to curl within 5 s.
Result<nlohmann::json> av_update(SuiteState& state);

} // namespace velto::security_suite::commands
