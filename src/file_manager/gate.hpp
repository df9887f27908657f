#pragma once
// The file-manager app gate and the refusal of NUL bytes in page texts.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace velto::file_manager {

// Succeeds when the compiled-in start address names the file-manager panel
// ("/app/file-manager" anywhere in it); otherwise fails with
// "file commands are only available in the File Manager app".
Result<void> require_app_window(std::string_view compiled_start_address);

// A path or name that holds a NUL byte cannot be given to the system unchanged
// (it would be cut there): fails with "Invalid argument (os error 22)".
Result<void> refuse_nul(std::string_view text);
Result<void> refuse_nul(const std::vector<std::string>& texts);

} // namespace velto::file_manager
