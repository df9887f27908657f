#include "gate.hpp"

#include "common/child_process.hpp"
#include "common/utf8.hpp"
#include "messages.hpp"

namespace velto::system_monitor {

Result<void> require_app_window(std::string_view compiled_start_address) {
    if (compiled_start_address.find(kPanelPath) == std::string_view::npos)
        return fail(messages::not_this_app());
    return {};
}

std::string run_and_capture(const std::string& program, const std::vector<std::string>& args,
                            std::chrono::milliseconds timeout) {
    SpawnOptions options;
    options.argv.reserve(args.size() + 1);
    options.argv.push_back(program);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    auto captured = velto::run_and_capture(std::move(options), timeout);
    if (!captured)
        return {};
    return lossy_utf8(captured->out);
}

} // namespace velto::system_monitor
