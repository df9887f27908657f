#pragma once
// Failure texts of the remote-desktop commands.

#include <string_view>

namespace velto::remote {

inline constexpr std::string_view kGateRefused = "not the remote-desktop app";
inline constexpr std::string_view kEngineNotInstalled = "engine not installed";
inline constexpr std::string_view kBadPassword = "bad password";

} // namespace velto::remote
