#pragma once
// The remote-desktop page commands. Each runs as a task off the event loop.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace velto::remote::commands {

// Each first checks that `compiled_start_address` is the remote-desktop panel.
Result<nlohmann::json> velto_rd_info(std::string_view compiled_start_address);
Result<nlohmann::json> velto_rd_start(std::string_view compiled_start_address);
Result<nlohmann::json> velto_rd_new_password(std::string_view compiled_start_address);
Result<nlohmann::json> velto_rd_set_password(std::string_view compiled_start_address,
                                             const std::string& password);

} // namespace velto::remote::commands
