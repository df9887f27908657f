#pragma once
// Moving files to the user's trash (the freedesktop trash layout, through GIO:
// the home trash, or the ".Trash-$uid" folder at the top of another file system).

#include <string>
#include <vector>

#include "common/result.hpp"

namespace velto::file_manager {

// Resolves every path first (relative ones against the working directory; the
// parent folder by its real path, the last component appended), so an empty path
// or an unresolvable one fails before anything moves; then moves them in order.
// The first failure ends it, with "Error during a `trash` operation: " and a
// description of what failed and where ("[Current working directory]" when the
// working directory is gone).
Result<void> trash_paths(const std::vector<std::string>& paths);

} // namespace velto::file_manager
