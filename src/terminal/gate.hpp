#pragma once
// The terminal app gate: its commands answer only in the terminal build, and
// the set-up hook registers the terminal table only there.

#include "common/app_gate.hpp"
#include "terminal/messages.hpp"

namespace velto::terminal {

// Refuses with "terminal commands are only available in the Terminal app".
inline constexpr AppGate kAppGate{"/app/terminal", messages::kGateRefused};

} // namespace velto::terminal
