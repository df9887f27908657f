#pragma once
// The terminal page commands. The dispatcher has read and checked the
// arguments, resolved the managed state and passed the terminal gate
// (terminal/gate.hpp); each body calls the service in terminal_table.hpp.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "terminal_table.hpp"

namespace velto::terminal::commands {

// {"shells":[{"id","name","path"},…]}. Does not fail.
Result<nlohmann::json> pty_shells();

// {"id":N,"shell":text}. `events` receives the terminal's "pty-data" and
// "pty-exit" from its reader thread and must live as long as the app.
Result<nlohmann::json> pty_spawn(EventSink& events, TerminalTable& state,
                                 std::optional<std::string> shell, std::optional<std::string> cwd,
                                 std::optional<uint16_t> cols, std::optional<uint16_t> rows);

// null once the bytes are handed over; refused at once, with nothing
// written, when the terminal's input queue could pass its bound.
Result<nlohmann::json> pty_write(TerminalTable& state, uint32_t id, const std::string& data);

// null.
Result<nlohmann::json> pty_resize(TerminalTable& state, uint32_t id, uint16_t cols, uint16_t rows);

// null, also for an unknown id.
Result<nlohmann::json> pty_kill(TerminalTable& state, uint32_t id);

} // namespace velto::terminal::commands
