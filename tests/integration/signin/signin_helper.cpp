// A second process for the sign-in integration tests: it holds the device lock,
// reads or writes the store from an environment of its own, or races the other
// flows, and reports on standard output.
//
//   signin_helper lock DIR            take the lock, print "locked", hold it until
//                                     standard input ends
//   signin_helper load                print "record", "none" or "failure"
//   signin_helper race-signout N      N sign-outs; fails when a mark did not grow
//   signin_helper race-mint N TOKEN   N mints with the access token TOKEN
//   signin_helper mint TOKEN | adopt TICKET | forget
//                                     one flow; prints its result
//   signin_helper start ADDRESS       the start-up hand-off: prints the window's
//                                     address and the signed-out baseline
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <variant>

#include "shared_signin/device_lock.hpp"
#include "shared_signin/runtime_dir.hpp"
#include "shared_signin/store.hpp"
#include "signin/flows.hpp"
#include "signin/start.hpp"

using namespace velto::signin;

namespace {

// A pause of 0 to 20 ms between two runs, so that two racing helpers take turns
// instead of one taking the lock again and again while the other waits.
void jitter() {
    static std::minstd_rand rng(static_cast<unsigned>(getpid()));
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 21));
}

int hold_lock(const char* dir) {
    auto r = lock_dir(dir, kLockWait);
    bool held = r && std::holds_alternative<DeviceLock>(*r);
    std::printf("%s\n", held ? "locked" : "failed");
    std::fflush(stdout);
    char buf[64];
    while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    return held ? 0 : 1;
}

int load() {
    auto r = load_shared_record(shared_record_ids());
    std::printf("%s\n", !r ? "failure" : *r ? "record" : "none");
    return 0;
}

int race_signout(int n) {
    int64_t last = read_signed_out_at(signin_dir());
    std::map<std::string, int> outcomes;
    for (int i = 0; i < n; ++i) {
        jitter();
        SigninContext ctx = make_signin_context(signin_dir());
        auto r = shared_sign_out(ctx);
        outcomes[r ? (*r ? "removed" : "none") : r.error().word()]++;
        if (!r)
            continue;
        int64_t mark = read_signed_out_at(signin_dir());
        if (mark <= last) {
            std::printf("mark went from %lld to %lld\n", static_cast<long long>(last),
                        static_cast<long long>(mark));
            return 3;
        }
        last = mark;
    }
    for (auto& [k, v] : outcomes)
        std::printf("%s=%d\n", k.c_str(), v);
    return 0;
}

int race_mint(int n, const char* token) {
    std::map<std::string, int> outcomes;
    for (int i = 0; i < n; ++i) {
        jitter();
        auto r = mint_shared_record(signin_dir(), token);
        outcomes[r ? "written" : r.error()]++;
    }
    for (auto& [k, v] : outcomes)
        std::printf("%s=%d\n", k.c_str(), v);
    return 0;
}

int flow(const std::string& mode, const char* arg) {
    FlowResult r = mode == "mint"    ? mint_shared_record(signin_dir(), arg)
                   : mode == "adopt" ? adopt_shared_record(signin_dir(), arg)
                                     : forget_shared_record(signin_dir());
    std::printf("%s\n", r ? (*r ? "true" : "false") : r.error().c_str());
    return 0;
}

int start(const char* address) {
    std::string window = start_signin(address);
    std::printf("%s\n%lld\n", window.c_str(), static_cast<long long>(signed_out_baseline.load()));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "lock" && argc == 3)
        return hold_lock(argv[2]);
    if (mode == "load" && argc == 2)
        return load();
    if (mode == "race-signout" && argc == 3)
        return race_signout(std::atoi(argv[2]));
    if ((mode == "mint" || mode == "adopt") && argc == 3)
        return flow(mode, argv[2]);
    if (mode == "forget" && argc == 2)
        return flow(mode, nullptr);
    if (mode == "start" && argc == 3)
        return start(argv[2]);
    if (mode == "race-mint" && argc == 4)
        return race_mint(std::atoi(argv[2]), argv[3]);
    std::fprintf(stderr, "usage: signin_helper lock DIR | load | race-signout N | race-mint N "
                         "TOKEN | mint TOKEN | adopt TICKET | forget | start ADDRESS\n");
    return 2;
}
