#include "main/page_gate.hpp"

#include "url/url.hpp"

namespace velto::shell {

std::atomic<bool> page_ready{false};

bool is_main_platform_window(std::string_view label, const Result<std::string>& current_uri,
                             std::string_view compiled_start_address) {
    auto compiled = url::parse(compiled_start_address);
    if (!compiled || !current_uri)
        return false;
    auto page = url::parse(*current_uri);
    if (!page)
        return false;
    return page->scheme == "https" && page->host == compiled->host && label == "main";
}

bool is_main_platform_window(const ws::WindowRef& window, std::string_view compiled_start_address) {
    return is_main_platform_window(window.label(), window.uri(), compiled_start_address);
}

namespace commands {

Result<nlohmann::json> velto_gate_open(const CommandContext& call, const ws::WindowRef& window) {
    if (!is_main_platform_window(window, call.compiled_start_address))
        return fail("gate: not the application's own page");
    VELTO_TRY(window.show());
    return nullptr;
}

Result<nlohmann::json> velto_app_ready(const CommandContext& call, const ws::WindowRef& window) {
    if (!is_main_platform_window(window, call.compiled_start_address))
        return fail("ready: not the application's own page");
    page_ready.exchange(true);
    return nullptr;
}

} // namespace commands
} // namespace velto::shell
