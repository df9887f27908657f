#pragma once
// The remote-desktop engine, a program installed apart from the shell: where it
// is found, how it is run, and what its information line says.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace velto::remote {

inline constexpr std::string_view kEngineName = "veltoremotedesktop";
inline constexpr std::string_view kServiceUnit = "velto-remote-desktop.service";

// The places the engine is looked for, in order: beside the running program in
// "engine/", under /opt, under /usr/bin. `self_exe` is this program's own path.
std::vector<std::string> engine_candidates(const std::optional<std::string>& self_exe);

// The first candidate that is a regular file (links followed), or nothing.
std::optional<std::string> remote_engine_path();
std::optional<std::string> first_regular_file(const std::vector<std::string>& candidates);

// Runs the engine with one argument, APPDIR set to its folder, standard input
// empty and standard error dropped; returns its output (lossy UTF-8, trimmed).
// Fails with the system's error text when it cannot be started.
Result<std::string> run_engine(const std::string& engine, std::string_view argument);

// The reply of the information command, built from the engine's output.
nlohmann::json parse_engine_info(std::string_view output);

// At least 8 characters, at most 128 bytes, no '"' or '\''.
bool password_acceptable(std::string_view password);

} // namespace velto::remote
