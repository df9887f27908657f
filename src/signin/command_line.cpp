/*
 * Answers the two command-line sign-in modes with an exit status, or with nothing so that start-up
 * goes on. The state query only loads the record, while sign-out goes through shared_sign_out,
 * which takes the device lock. Results go to standard output, a failed sign-out to the log.
 */
#include "signin/command_line.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "common/log.hpp"
#include "shared_signin/runtime_dir.hpp"
#include "signin/flows.hpp"

namespace velto::signin {
namespace {

constexpr std::string_view kStateFlag = "--velto-signin-state";
constexpr std::string_view kSignOutFlag = "--velto-signout";

// One line on standard output in one piece; anything buffered goes first.
void print_line(std::string_view text) {
    std::fflush(stdout);
    std::string line(text);
    line.push_back('\n');
    std::string_view rest = line;
    while (!rest.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        // write() may accept only part of the line, so the loop goes on with what is left.
        rest.remove_prefix(static_cast<size_t>(n));
    }
}

} // namespace

std::optional<int> run_command_line_mode(const std::vector<std::string>& args) {
    auto has = [&](std::string_view flag) {
        return std::find(args.begin(), args.end(), flag) != args.end();
    };
    const bool state = has(kStateFlag);
    const bool sign_out = has(kSignOutFlag);
    if (!state && !sign_out)
        return std::nullopt;

    SigninContext ctx = make_signin_context(signin_dir());
    // With both flags given, the state query wins and no sign-out happens.
    if (state) {
        // No lock, no network, no comparison with the signed-out mark.
        auto record = load_shared_record(ctx.store_ids);
        print_line(record && *record ? "shared sign-in: signed in" : "shared sign-in: signed out");
        return 0;
    }
    auto out = shared_sign_out(ctx);
    if (!out) {
        // shared_sign_out logs nothing itself, so its failure is reported here.
        log_line("shared sign-in: sign-out failed (" + out.error().word() + ")");
        return 2;
    }
    print_line(*out ? "shared sign-in: signed out (record removed)"
                    : "shared sign-in: signed out (no record)");
    return 0;
}

} // namespace velto::signin
