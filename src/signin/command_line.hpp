#pragma once
// The command-line sign-in modes, answered before any window exists.

#include <optional>
#include <string>
#include <vector>

namespace velto::signin {

// When `args` (the program's path first) holds "--velto-signin-state" or
// "--velto-signout", runs that mode, writes its line and returns the exit status
// the process must end with. Otherwise returns nothing and start-up goes on.
std::optional<int> run_command_line_mode(const std::vector<std::string>& args);

} // namespace velto::signin
