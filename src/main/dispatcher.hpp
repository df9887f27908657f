#pragma once
// The command dispatcher: the app's one command handler. The window shell calls
// it on the event loop for every granted call that is not for a built-in group.

#include <string>
#include <string_view>

#include "window_shell/application.hpp"
#include "window_shell/page_call.hpp"

namespace velto::shell {

// Picks the command by its exact name. True: the call now belongs to the
// command, which answers it before this returns (event-loop commands) or later
// from a worker (task commands). False: no command has the name, the call is
// left untouched and the shell answers "Command <name> not found".
bool dispatch_command(ws::PageCall& call, std::string_view compiled_start_address);

// dispatch_command bound to the build's compiled-in start address, which the
// app gates test.
ws::CommandHandler make_dispatcher(std::string compiled_start_address);

} // namespace velto::shell

namespace velto::shell {

// The window shell's access check over the compiled-in access table: a remote
// caller's URL is parsed first, and one that does not parse is refused.
ws::AccessCheck make_access_check();

} // namespace velto::shell
