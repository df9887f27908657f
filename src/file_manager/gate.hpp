#pragma once
// The file-manager app gate and the refusal of NUL bytes in page texts.

#include <string>
#include <string_view>
#include <vector>

#include "common/app_gate.hpp"
#include "common/result.hpp"
#include "file_manager/messages.hpp"

namespace velto::file_manager {

// The file-manager app gate: its commands answer only in the file-manager build.
// Refuses with "file commands are only available in the File Manager app".
inline constexpr AppGate kAppGate{"/app/file-manager", messages::kGateRefused};

// A path or name that holds a NUL byte cannot be given to the system unchanged
// (it would be cut there): fails with "Invalid argument (os error 22)".
Result<void> refuse_nul(std::string_view text);
Result<void> refuse_nul(const std::vector<std::string>& texts);

} // namespace velto::file_manager
