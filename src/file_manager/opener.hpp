#pragma once
// Opening a file with the desktop's default application ("xdg-open").

#include <sys/types.h>

#include <string_view>

#include "common/result.hpp"

namespace velto::file_manager {

// Starts "xdg-open" (looked up on PATH) with `path` as its only argument, in this
// process's environment and standard streams; in the child every descriptor above
// 2 is closed, every signal has its default action and the mask is empty. Returns
// the child's pid without waiting; the caller reaps it by that pid. Fails with the
// system's error text when it cannot be started ("No such file or directory (os
// error 2)" without xdg-open).
Result<pid_t> start_opener(std::string_view path);

} // namespace velto::file_manager
