#include "signin/command_line.hpp"

namespace velto::signin {

std::optional<int> run_command_line_mode(const std::vector<std::string>&) {
    // FIXME: the sign-in modes are not built yet; start-up always goes on.
    return std::nullopt;
}

}  // namespace velto::signin
