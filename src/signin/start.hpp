#pragma once
// The start-up hand-off: before any window exists, turn the shared record into a
// signed-in page by refreshing it and handing the main window a one-time ticket.

#include <atomic>
#include <cstdint>
#include <string>

namespace velto::signin {

// The signed-out mark this process has already seen (milliseconds since the Unix
// epoch); a larger mark in the runtime directory means another app signed out.
// Accessed with sequentially consistent atomics only.
extern std::atomic<int64_t> signed_out_baseline;

// With the shared sign-in on: stores the current mark into signed_out_baseline,
// then under the device lock refreshes the record, rewrites it with the rotated
// refresh token and asks for a ticket with the new access token. Returns the
// session page address that hands the ticket over and continues to
// safe_next_path(start_address); in every other case a copy of start_address.
// A 401/403 from either request removes the record. Logs exactly one line:
// "start: off", "start: own sign-in (<reason>)" or
// "start: shared session → ticket hand-off". Never fails; blocks for at most
// about the lock wait plus two requests and the store calls.
std::string start_signin(const std::string& start_address);

} // namespace velto::signin
