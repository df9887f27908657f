#include "file_manager/opener.hpp"

#include <string>

#include "common/child_process.hpp"

namespace velto::file_manager {

Result<pid_t> start_opener(std::string_view path) {
    Child child = VELTO_TRY(spawn(SpawnOptions{{"xdg-open", std::string(path)}}));
    const pid_t pid = child.pid();
    child.forget(); // the caller's child watch reaps it
    return pid;
}

} // namespace velto::file_manager
