#pragma once
// The remote-desktop app gate: its commands answer only in the remote-desktop build.

#include "common/app_gate.hpp"
#include "remote/messages.hpp"

namespace velto::remote {

// Refuses with "not the remote-desktop app".
inline constexpr AppGate kAppGate{"/app/remote-desktop", kGateRefused};

} // namespace velto::remote
