/*
 * Checks a lock wrapper that marks its state as poisoned once a holder leaves by an exception.
 * `lock` returns either a guard or an error with the text its caller passed in, and
 * `throw_under_lock` is the shared way to poison a state.
 */
#include "common/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace velto {
namespace {

// A holder that throws while it holds the lock, as a failing command body would.
template <class T> void throw_under_lock(Guarded<T>& g) {
    try {
        // Unwinding destroys this guard before the catch block runs, so on return the lock is free
        // and the state poisoned.
        auto guard = g.lock("busy");
        ASSERT_TRUE(guard);
        throw std::runtime_error("fails under the lock");
    } catch (const std::runtime_error&) {
    }
}

TEST(Guarded, ANormalHolderLeavesTheStateUsable) {
    Guarded<int> g(5);
    {
        auto guard = g.lock("busy");
        ASSERT_TRUE(guard);
        **guard = 6;
    }
    auto again = g.lock("busy");
    ASSERT_TRUE(again);
    // The first dereference opens the result, the second reaches the value behind the guard.
    EXPECT_EQ(**again, 6);
    EXPECT_FALSE(g.poisoned());
}

TEST(Guarded, AHolderThatThrowsPoisonsTheStateForGood) {
    struct Case {
        const char* name;
        const char* text;
    };
    for (const Case& c :
         {Case{"monitor and suite", "busy"}, Case{"download slots", "state poisoned"}}) {
        SCOPED_TRACE(c.name);
        Guarded<std::string> g("value");
        throw_under_lock(g);
        EXPECT_TRUE(g.poisoned());
        // The second round shows that a refused lock does not clear the poison.
        for (int i = 0; i < 2; ++i) { // never repaired
            auto r = g.lock(c.text);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text, c.text);
        }
    }
}

TEST(Guarded, AnExceptionAlreadyInFlightBeforeLockingDoesNotPoison) {
    Guarded<int> g(0);
    struct LocksInDestructor {
        Guarded<int>& g;
        ~LocksInDestructor() {
            auto guard = g.lock("busy"); // taken and released during unwinding
        }
    };
    try {
        // Built before the throw, so its destructor locks while an exception is already in flight.
        // Only an exception that starts while the guard is held may poison.
        LocksInDestructor l{g};
        throw std::runtime_error("unrelated");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(g.poisoned());
}

TEST(Guarded, PoisonSeenFromAnotherThread) {
    Guarded<int> g(0);
    throw_under_lock(g);
    std::string seen;
    std::thread([&] {
        auto r = g.lock("busy");
        seen = r ? "locked" : r.error().text;
    }).join();
    EXPECT_EQ(seen, "busy");
}

} // namespace
} // namespace velto
