/*
 * Changes the shared record, holding the device lock across both the network calls and the store.
 * Mint trades an access token for a ticket and the ticket for a client session, then stores that
 * session's user id and refresh token; adopt enters the same path at the ticket. Forget wraps
 * shared_sign_out, which reports typed errors and leaves the logging to its caller. In mint and
 * adopt the first step that fails ends the flow and decides the word the page receives.
 */
#include "signin/flows.hpp"

#include <variant>

#include "common/log.hpp"
#include "common/unicode_space.hpp"
#include "shared_signin/device_lock.hpp"
#include "shared_signin/runtime_dir.hpp"
#include "signin/messages.hpp"

namespace velto::signin {
namespace {

std::string word_for(ProtocolCode code) {
    switch (code) {
    case ProtocolCode::Rejected:
        return std::string(messages::kRefused);
    case ProtocolCode::Unavailable:
        return std::string(messages::kUnavailable);
    case ProtocolCode::BadReply:
        return std::string(messages::kBadReply);
    }
    // Reached only by a value that matches none of the cases above.
    return std::string(messages::kUnavailable);
}

// A lock_dir failure and an answer that holds no lock both come back empty, so callers report
// "busy" for either.
std::optional<DeviceLock> take_lock(const SigninContext& ctx) {
    auto r = lock_dir(ctx.runtime_dir, ctx.lock_wait);
    if (!r || !std::holds_alternative<DeviceLock>(*r))
        return std::nullopt;
    return std::get<DeviceLock>(std::move(*r));
}

// The steps that follow the client session in both mint and adopt.
FlowResult write_record(SigninContext& ctx, const ClientSession& session) {
    auto record = SharedRecord::make(session.user_id, session.refresh_token);
    // Session data that make() turns down gets the same word as a store failure, and nothing is
    // written.
    if (!record)
        return std::unexpected(std::string(messages::kNoVault));
    if (!store_shared_record(ctx.store_ids, record->to_json()))
        return std::unexpected(std::string(messages::kNoVault));
    return true;
}

void log_outcome(std::string_view flow, const FlowResult& r, std::string_view success) {
    std::string line = messages::log_text(flow);
    line += ": ";
    // A minting that finds the lock taken logs "[velto-signin] mint: busy"; the success text is
    // used only when r holds a value.
    line += r ? success : std::string_view(r.error());
    log_line(line);
}

} // namespace

FlowResult mint_shared_record(std::filesystem::path runtime_dir, std::string access_token) {
    SigninContext ctx = make_signin_context(std::move(runtime_dir));
    FlowResult r;
    if (trim_unicode_space(access_token).empty()) {
        r = std::unexpected(std::string(messages::kBadToken));
    } else if (auto lock = take_lock(ctx); !lock) {
        r = std::unexpected(std::string(messages::kBusy));
    } else {
        // Variables declared in these conditions stay in scope in the later branches, which is how
        // the ticket reaches the exchange and the session reaches write_record.
        if (auto ticket = request_ticket(ctx.http, access_token); !ticket)
            r = std::unexpected(word_for(ticket.error()));
        else if (auto session = exchange_ticket(ctx.http, *ticket); !session)
            r = std::unexpected(word_for(session.error()));
        else
            r = write_record(ctx, *session);
        // Released before logging, so that another holder need not wait for the log line.
        lock->unlock();
    }
    log_outcome("mint", r, "shared record written");
    return r;
}

FlowResult adopt_shared_record(std::filesystem::path runtime_dir, std::string ticket) {
    SigninContext ctx = make_signin_context(std::move(runtime_dir));
    FlowResult r;
    if (trim_unicode_space(ticket).empty()) {
        r = std::unexpected(std::string(messages::kBadTicket));
    } else if (auto lock = take_lock(ctx); !lock) {
        r = std::unexpected(std::string(messages::kBusy));
    } else {
        if (auto session = exchange_ticket(ctx.http, ticket); !session)
            r = std::unexpected(word_for(session.error()));
        else
            r = write_record(ctx, *session);
        lock->unlock();
    }
    log_outcome("adopt", r, "shared record written");
    return r;
}

FlowResult forget_shared_record(std::filesystem::path runtime_dir) {
    SigninContext ctx = make_signin_context(std::move(runtime_dir));
    auto out = shared_sign_out(ctx);
    FlowResult r = out ? FlowResult(*out) : FlowResult(std::unexpected(out.error().word()));
    // The test of r guards the dereference; on failure log_outcome ignores this text and logs the
    // error word.
    log_outcome("forget", r, r && *r ? "record removed" : "no record");
    return r;
}

std::expected<bool, SigninError> shared_sign_out(SigninContext& ctx) {
    auto lock = take_lock(ctx);
    if (!lock)
        return std::unexpected(SigninError::busy());
    auto record = load_shared_record(ctx.store_ids);
    if (!record)
        return std::unexpected(SigninError::no_vault());
    // The logout needs the refresh token, so it is sent before the record that holds it is
    // removed.
    if (*record)
        send_logout(ctx.http, (*record)->refresh_token);
    // Runs even when no record was found, and the mark below then advances too.
    if (!remove_shared_record(ctx.store_ids))
        return std::unexpected(SigninError::no_vault());
    // The mark tells every running app of the user to drop its own sign-in. The
    // lock has just made the directory private, so this only fails if it was
    // changed under us; a mark that cannot be written is not reported.
    if (auto dir = make_private_dir(ctx.runtime_dir)) {
        // With a previous mark of 1005 and a clock at 1000 the new mark is 1006, so a clock set
        // back cannot hide a sign-out.
        int64_t mark = next_signed_out_at(now_ms(), read_signed_out_at(ctx.runtime_dir));
        (void)write_signed_out_at(*dir, mark);
    }
    return record->has_value();
}

} // namespace velto::signin
