#pragma once
// Reading a command's page arguments by key from the call's JSON object, one
// reader per argument kind: the one reader of the program's own commands (the
// command table) and of the shell's built-in groups, so a mistake gets the same
// text from both. Every failure is the whole reply text:
//   invalid args `<key>` for command `<cmd>`: <cause>
// with the cause "command <cmd> missing required key <key>", "command <cmd>
// expected a value for key <key> but the IPC call used a bytes payload", or the
// reader's description of a type or range mismatch ("expected …, found …").
//
// Optional kinds treat a missing key and null alike as absent; "" is a present
// text; null under a required key is a wrong type ("expected …, found null").
// Integer kinds refuse negative, fractional (42.0 included), too large and
// non-number values; flags accept only true and false. Arguments that are not
// an object carry no keys.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "window_shell/page_call.hpp"

namespace velto::ws {

namespace arg_text {
std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause);
std::string missing_key(std::string_view command, std::string_view key);
std::string bytes_payload(std::string_view command, std::string_view key);
// "a string", "an array", "the number -1", "null", ...
std::string describe(const nlohmann::json& value);
} // namespace arg_text

Result<std::string> read_text(const CallArgs& args, std::string_view command, std::string_view key);
// As read_text, without copying the text: it stays in `args`, which must
// outlive the reference (a download piece is megabytes long).
Result<std::reference_wrapper<const std::string>>
read_text_ref(const CallArgs& args, std::string_view command, std::string_view key);
Result<std::optional<std::string>>
read_optional_text(const CallArgs& args, std::string_view command, std::string_view key);
Result<uint32_t> read_u32(const CallArgs& args, std::string_view command, std::string_view key);
Result<uint16_t> read_u16(const CallArgs& args, std::string_view command, std::string_view key);
Result<uint64_t> read_u64(const CallArgs& args, std::string_view command, std::string_view key);
Result<std::optional<uint16_t>> read_optional_u16(const CallArgs& args, std::string_view command,
                                                  std::string_view key);
Result<std::optional<uint64_t>> read_optional_u64(const CallArgs& args, std::string_view command,
                                                  std::string_view key);
Result<std::optional<size_t>> read_optional_usize(const CallArgs& args, std::string_view command,
                                                  std::string_view key);
Result<double> read_f64(const CallArgs& args, std::string_view command, std::string_view key);
Result<std::optional<double>> read_optional_f64(const CallArgs& args, std::string_view command,
                                                std::string_view key);
Result<std::optional<float>> read_optional_f32(const CallArgs& args, std::string_view command,
                                               std::string_view key);
Result<bool> read_flag(const CallArgs& args, std::string_view command, std::string_view key);
Result<std::optional<bool>> read_optional_flag(const CallArgs& args, std::string_view command,
                                               std::string_view key);
Result<std::vector<std::string>> read_texts(const CallArgs& args, std::string_view command,
                                            std::string_view key);

} // namespace velto::ws
