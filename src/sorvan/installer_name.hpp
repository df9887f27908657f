#pragma once
// The rule that turns a file name from the page into a safe local file name.

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace velto::sorvan {

// The longest clean name, in bytes.
inline constexpr size_t kMaxInstallerName = 128;

// Keeps what follows the last '/' or '\', drops every byte other than ASCII
// letters, digits, '-', '.' and '_', and trims dots at both ends. The result
// keeps its letter case. Fails with "bad installer name" when nothing or more
// than 128 bytes remain, and with "unsupported installer kind" when it does not
// end (ignoring ASCII case) in ".exe", ".msi", ".appimage" or ".deb".
Result<std::string> sanitize_installer_name(std::string_view name);

} // namespace velto::sorvan
