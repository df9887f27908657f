#pragma once
// The security-suite app gate: its commands answer only in the security-suite
// build, and the set-up hook registers the suite's state only there.

#include "common/app_gate.hpp"
#include "security_suite/messages.hpp"

namespace velto::security_suite {

// Refuses with "security suite commands are only available in the Security Suite app".
inline constexpr AppGate kAppGate{"/app/security-suite", messages::kGateRefused};

} // namespace velto::security_suite
