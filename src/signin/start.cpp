#include "signin/start.hpp"

#include <variant>

#include "common/log.hpp"
#include "shared_signin/context.hpp"
#include "shared_signin/device_lock.hpp"
#include "shared_signin/runtime_dir.hpp"
#include "shared_signin/url/session_url.hpp"
#include "signin/messages.hpp"

namespace velto::signin {

std::atomic<int64_t> signed_out_baseline{0};

namespace {

// The ticket, or the reason the page signs in on its own. Runs under the lock.
std::expected<std::string, std::string_view> refresh_and_ticket(const StoreIds& ids,
                                                                HttpClient& http) {
    auto loaded = load_shared_record(ids);
    if (!loaded)
        return std::unexpected(messages::kNoVault);
    if (!*loaded)
        return std::unexpected(messages::kNoRecord);
    const SharedRecord& old = **loaded;

    auto tokens = refresh_tokens(http, old.refresh_token);
    if (!tokens) {
        if (tokens.error() != ProtocolCode::Rejected)
            return std::unexpected(messages::kOffline);
        (void)remove_shared_record(ids);
        return std::unexpected(messages::kRefused);
    }
    auto renewed = SharedRecord::make(old.user_id, tokens->refresh_token);
    if (!renewed || !store_shared_record(ids, renewed->to_json()))
        return std::unexpected(messages::kNoVault);

    auto ticket = request_ticket(http, tokens->access_token);
    if (!ticket) {
        if (ticket.error() != ProtocolCode::Rejected)
            return std::unexpected(messages::kOffline);
        // The platform refused the session it has just refreshed: the record,
        // rewritten or not, is of no use to any app.
        (void)remove_shared_record(ids);
        return std::unexpected(messages::kRefused);
    }
    return std::move(*ticket);
}

} // namespace

std::string start_signin(const std::string& start_address) {
    if (!shared_signin_enabled()) {
        log_line(messages::log_text("start: off"));
        return start_address;
    }
    auto dir = signin_dir();
    StoreIds ids = shared_record_ids();
    HttpClient http = http_client();
    // Taken before the lock and whatever follows, so that a sign-out made while
    // this app starts is still seen by its checks.
    signed_out_baseline.exchange(read_signed_out_at(dir), std::memory_order_seq_cst);

    std::string_view reason = messages::kBusy;
    auto taken = lock_dir(dir, kLockWait);
    if (taken && std::holds_alternative<DeviceLock>(*taken)) {
        DeviceLock& lock = std::get<DeviceLock>(*taken);
        auto ticket = refresh_and_ticket(ids, http);
        if (ticket) {
            std::string address = session_url(*ticket, safe_next_path(start_address));
            lock.unlock();
            log_line(messages::log_text("start: shared session \u2192 ticket hand-off"));
            return address;
        }
        reason = ticket.error();
        lock.unlock();
    }
    log_line(messages::log_text("start: own sign-in (" + std::string(reason) + ")"));
    return start_address;
}

} // namespace velto::signin
