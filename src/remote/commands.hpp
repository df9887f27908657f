#pragma once
// The remote-desktop page commands. Each runs as a task off the event loop, once
// the dispatcher has passed the remote-desktop gate (remote/gate.hpp).

#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace velto::remote::commands {

Result<nlohmann::json> velto_rd_info();
Result<nlohmann::json> velto_rd_start();
Result<nlohmann::json> velto_rd_new_password();
Result<nlohmann::json> velto_rd_set_password(const std::string& password);

} // namespace velto::remote::commands
