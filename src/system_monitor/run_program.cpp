#include "run_program.hpp"

#include "common/child_process.hpp"
#include "messages.hpp"
#include "platform.hpp"

namespace velto::system_monitor {

Result<void> start_command_line(std::string_view command_line) {
    std::string_view trimmed = trim(command_line);
    if (trimmed.empty())
        return fail(messages::empty_command());
    SpawnOptions options;
    options.argv = {"setsid", "sh", "-c", std::string(trimmed)};
    options.in = Stdio::Null;
    options.out = Stdio::Null;
    options.err = Stdio::Null;
    return spawn_detached(options);
}

} // namespace velto::system_monitor
