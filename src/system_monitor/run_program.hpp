#pragma once
// Starting a command line for the user, detached from the shell.

#include <string_view>

#include "common/result.hpp"

namespace velto::system_monitor {

// Runs `setsid sh -c <command line>` (setsid found through PATH) with the command
// line trimmed of white space, standard streams on the null device, in a process
// session of its own. It is not waited for and leaves no zombie behind.
// Fails with messages::empty_command() for a blank command line, or the system's
// error text when the program cannot be started.
Result<void> start_command_line(std::string_view command_line);

} // namespace velto::system_monitor
