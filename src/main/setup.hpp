#pragma once
// The set-up hook: runs once on the event-loop thread when the loop is ready.

#include <string>

#include "window_shell/application.hpp"

namespace velto::shell {

struct SetupInputs {
    std::string display_name;
    std::string start_address;          // run-time start address
    std::string compiled_start_address; // the build's panel address
};

ws::SetupHook make_setup_hook(SetupInputs inputs);

} // namespace velto::shell
