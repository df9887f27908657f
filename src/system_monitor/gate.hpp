#pragma once
// The system-monitor app gate: its commands answer only in the system-monitor
// build, and the set-up hook registers the monitor state only there.

#include "common/app_gate.hpp"
#include "system_monitor/messages.hpp"

namespace velto::system_monitor {

// Refuses with "system monitor commands are only available in the System Monitor app".
inline constexpr AppGate kAppGate{"/app/system-monitor", messages::kGateRefused};

} // namespace velto::system_monitor
