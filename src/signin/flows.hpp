#pragma once
// The flows that change the shared record: mint (from the page's access token),
// adopt (from a ticket the page holds), forget and the sign-out they share.
// Each blocks on the device lock, the network and the secret store: run them
// off the event loop.

#include <expected>
#include <filesystem>
#include <string>

#include "shared_signin/context.hpp"

namespace velto::signin {

// True on success, or the failure word the page receives.
using FlowResult = std::expected<bool, std::string>;

// Trims the token only to test it for blank ("bad-token"), then uses it as given:
// ticket, client session, then the record. Words: "bad-token", "busy",
// "refused", "unavailable", "bad-reply", "no-vault". Logs one "mint: …" line.
FlowResult mint_shared_record(std::filesystem::path runtime_dir, std::string access_token);

// As mint, from the client session of `ticket` ("bad-ticket" when blank). Logs
// one "adopt: …" line.
FlowResult adopt_shared_record(std::filesystem::path runtime_dir, std::string ticket);

// shared_sign_out with a fresh context: whether a record was present, or "busy" /
// "no-vault". Logs one "forget: …" line.
FlowResult forget_shared_record(std::filesystem::path runtime_dir);

// Under the device lock: reads the record (a store failure: NoVault, nothing
// else done), tells the server to end it everywhere (the outcome is ignored),
// removes it (a failure: NoVault, no mark), advances "signed-out-at" to
// max(now, previous + 1). True when a record was present. Errors: Busy, NoVault.
// Writes no diagnostic.
std::expected<bool, SigninError> shared_sign_out(SigninContext& ctx);

} // namespace velto::signin
