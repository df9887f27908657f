#pragma once
// Every text a page can receive from the security-suite commands: the failures,
// and the two messages of the signature-mirror check.

#include <string>
#include <string_view>

namespace velto::security_suite::messages {

// A command of this app called in another app's build.
inline constexpr std::string_view kGateRefused =
    "security suite commands are only available in the Security Suite app";
// The suite's lock was poisoned by a holder that failed while holding it.
inline std::string busy() {
    return "busy";
}
// av_scan with a mode other than "quick", "full" or "custom".
inline std::string unknown_scan_mode() {
    return "unknown scan mode";
}
// av_quarantine of something that is not a readable regular file.
inline std::string cannot_read_file() {
    return "cannot read file";
}
// No quarantine entry of that name.
inline std::string not_quarantined() {
    return "not quarantined";
}
// The content could not be written back; the entry stays in the quarantine.
inline std::string cannot_restore() {
    return "cannot restore";
}
// ufw could not be started, did not end in time, or exited with a failure.
inline std::string rule_not_set() {
    return "the firewall rule was not set";
}

// av_update's messages; the dash is U+2014.
inline std::string signatures_updated() {
    return "signatures updated";
}
inline std::string signatures_kept() {
    return "offline \u2014 last signatures kept";
}

} // namespace velto::security_suite::messages
