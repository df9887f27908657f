#pragma once
// Diagnostics: one line on standard error, written in one piece.

#include <string_view>

namespace velto {

// Writes `line` plus a line feed to standard error with a single write.
void log_line(std::string_view line);

} // namespace velto
