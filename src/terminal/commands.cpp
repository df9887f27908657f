#include "commands.hpp"

#include "common/utf8.hpp"
#include "shell_choice.hpp"

namespace velto::terminal::commands {

Result<nlohmann::json> pty_shells() {
    nlohmann::json shells = nlohmann::json::array();
    for (const ShellEntry& e : list_shells(unicode_env("SHELL"), read_etc_shells()))
        shells.push_back({{"id", e.id}, {"name", e.name}, {"path", lossy_utf8(e.path)}});
    return nlohmann::json{{"shells", std::move(shells)}};
}

Result<nlohmann::json> pty_spawn(EventSink& events, TerminalTable& state,
                                 std::optional<std::string> shell, std::optional<std::string> cwd,
                                 std::optional<uint16_t> cols, std::optional<uint16_t> rows) {
    const SpawnRequest request{std::move(shell), std::move(cwd), cols, rows};
    const Spawned spawned = VELTO_TRY(spawn_pty(state, events, request));
    return nlohmann::json{{"id", spawned.id}, {"shell", lossy_utf8(spawned.shell)}};
}

Result<nlohmann::json> pty_write(TerminalTable& state, uint32_t id, const std::string& data) {
    VELTO_TRY(write_pty(state, id, data));
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> pty_resize(TerminalTable& state, uint32_t id, uint16_t cols, uint16_t rows) {
    VELTO_TRY(resize_pty(state, id, cols, rows));
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> pty_kill(TerminalTable& state, uint32_t id) {
    VELTO_TRY(kill_pty(state, id));
    return nlohmann::json(nullptr);
}

} // namespace velto::terminal::commands
