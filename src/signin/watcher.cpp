#include "signin/watcher.hpp"

#include <system_error>
#include <thread>

#include "common/log.hpp"
#include "shared_signin/runtime_dir.hpp"
#include "signin/messages.hpp"
#include "url/url.hpp"

namespace velto::signin {

bool handle_signed_out_elsewhere(const WebViewOps& ops, const std::string& start_address,
                                 const std::filesystem::path& runtime_dir) {
    const int64_t mark = read_signed_out_at(runtime_dir);
    // Load and exchange are two steps: a check on the loop and one on the
    // watcher may both act on one new mark, which only clears and loads twice.
    if (last_seen_signed_out_at.load() < mark) {
        last_seen_signed_out_at.exchange(mark);
        log_line(messages::log_text(kSignedOutElsewhereLine));
        ops.clear_browsing_data();
        if (auto address = url::parse(start_address))
            return ops.navigate(address->href());
    }
    return ops.current_address_answers();
}

bool handle_signed_out_elsewhere(const WebViewOps& ops, const std::string& start_address) {
    return handle_signed_out_elsewhere(ops, start_address, signin_dir());
}

void watch_signed_out_elsewhere(WebViewOps ops, std::string start_address,
                                std::chrono::milliseconds interval) {
    do {
        std::this_thread::sleep_for(interval);
    } while (handle_signed_out_elsewhere(ops, start_address));
}

Result<void> start_signed_out_watcher(WebViewOps ops, std::string start_address) {
    try {
        std::thread(watch_signed_out_elsewhere, std::move(ops), std::move(start_address),
                    kWatchInterval)
            .detach();
    } catch (const std::system_error& e) {
        return fail(std::string("cannot start the signed-out watcher: ") + e.what());
    }
    return {};
}

} // namespace velto::signin
