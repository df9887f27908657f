#pragma once
// Registers one of every managed state the command table's rows take, so that a
// test reaches every row's arguments and body.

#include <memory>
#include <string>

#include "main/update.hpp"
#include "security_suite/suite_state.hpp"
#include "sorvan/installer_slot.hpp"
#include "system_monitor/state.hpp"
#include "terminal/terminal_table.hpp"
#include "window_shell/application.hpp"

namespace velto::shell {

inline void register_every_state(ws::Application& app) {
    app.manage(std::make_shared<UpdateSlot>());
    app.manage(std::make_shared<sorvan::InstallerSlot>());
    app.manage(std::make_shared<terminal::TerminalTable>());
    app.manage(std::make_shared<system_monitor::SysmonStateCell>());
    app.manage(std::make_shared<security_suite::SuiteState>());
}

// Whether an answer came from the command's body, not from the readers.
inline bool body_ran(const std::string& answer) {
    return !answer.starts_with("invalid args") &&
           answer.find("was never registered") == std::string::npos;
}

} // namespace velto::shell
