// A locked collection whose unlock prompt nobody answers: every store call gives
// up within its limit instead of hanging. Runs in a rig of its own, because the
// keyring is of no further use afterwards.
#include <gtest/gtest.h>

#include <chrono>

#include "rig_support.hpp"
#include "shared_signin/store.hpp"

namespace velto::signin {
namespace {

using namespace test;
using std::chrono::milliseconds;

TEST(LockedStore, EveryCallEndsWithinItsLimit) {
    plant_secret("{\"v\":1,\"user_id\":\"u\",\"refresh_token\":\"LEAKx-0123456789\"}");
    // With a display known to the bus, the keyring shows an unlock dialog on the
    // rig's X server and waits for it, as on a desktop.
    auto env = run({"sh", "-c", "dbus-update-activation-environment DISPLAY=\"$DISPLAY\""});
    ASSERT_EQ(env.status, 0) << env.err;
    auto lock =
        run({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
             "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
             "['/org/freedesktop/secrets/collection/login']"});
    ASSERT_EQ(lock.status, 0) << lock.err;

    const milliseconds limit(1500);
    auto start = std::chrono::steady_clock::now();
    auto loaded = load_shared_record(shared_record_ids(), limit);
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(loaded) << "a locked record is not read";
    EXPECT_GE(waited, limit) << "it did wait for the prompt: " << loaded.error().text;
    EXPECT_LT(waited, std::chrono::seconds(10)) << "but not without end";

    // The daemon may not survive the dismissed prompt; either way these end too.
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(store_shared_record(shared_record_ids(), "{}", limit));
    EXPECT_FALSE(remove_shared_record(shared_record_ids(), limit));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

} // namespace
} // namespace velto::signin
