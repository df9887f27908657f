/*
 * Checks the hub that queues events for each listening view and hands them out as script batches.
 * A view subscribes with `listen`, `emit` queues a payload, `take_batch` turns waiting events into
 * one script, and `batch_done` makes room for the next. The fixture registers the test thread as
 * the loop thread, so an emit there fails on a full queue, while an emit from a spawned thread
 * waits until there is room. The wake callback only records labels, so the tests can count wakes
 * and decide themselves when to take batches.
 */
#include "window_shell/event_hub.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

namespace velto::ws {
namespace {

using nlohmann::json;

// The test thread plays the event loop: it takes the batches and runs nothing.
class EventHubTest : public ::testing::Test {
  protected:
    EventHubTest()
        : hub([this](const std::string& label) {
              // Producer threads emit too, so the callback may run on them while the test thread
              // reads `wakes`.
              std::lock_guard lock(mutex);
              wakes.push_back(label);
          }) {
        hub.set_loop_thread(std::this_thread::get_id());
        hub.add_view("main");
        hub.add_view("other");
    }
    // Parses a batch script back into {document, [[name, payload], ...]}.
    static std::pair<std::string, json> parse_batch(const std::string& script) {
        const std::string prefix = "__veltoDesktopDeliver(";
        EXPECT_TRUE(script.starts_with(prefix));
        EXPECT_TRUE(script.ends_with(")"));
        // Cuts off the 22 characters of the prefix and the closing parenthesis; what is left must
        // be one JSON object.
        json b = json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 1));
        return {b["d"].get<std::string>(), b["e"]};
    }
    // Takes every batch of `label`, finishing each at once; returns all events.
    json drain(const std::string& label) {
        json all = json::array();
        // `batch_done` has to follow each take: with two scripts out, the next take would return
        // nothing although events still wait, and the loop would end early.
        while (auto s = hub.take_batch(label)) {
            auto [doc, events] = parse_batch(*s);
            // The 128 bytes allow for the text around the events, such as the function name and
            // the document id.
            EXPECT_LE(s->size(), EventHub::kBatchBytes + 128);
            for (auto& e : events)
                all.push_back(e);
            hub.batch_done(label);
        }
        return all;
    }
    size_t wake_count() {
        std::lock_guard lock(mutex);
        return wakes.size();
    }

    // The mutex and the list stand before `hub` because its callback uses them: members are
    // destroyed in reverse order, so the hub goes first.
    std::mutex mutex;
    std::vector<std::string> wakes;
    EventHub hub;
};

TEST_F(EventHubTest, BatchHasTheDocumentAndTheEventsAsJson) {
    hub.listen("main", "doc1", 1, "pty-data");
    ASSERT_TRUE(hub.emit("pty-data", R"({"id":1,"data":"a\"b"})"));
    auto script = hub.take_batch("main");
    ASSERT_TRUE(script);
    EXPECT_EQ(*script,
              R"(__veltoDesktopDeliver({"d":"doc1","e":[["pty-data",{"id":1,"data":"a\"b"}]]}))");
}

TEST_F(EventHubTest, ManyEventsFromAThreadArriveInOrderInFewScripts) {
    hub.listen("main", "d", 1, "n");
    constexpr int kEvents = 20000;
    // Taken while a producer thread emits: every event once, in order.
    std::thread producer([&] {
        for (int i = 0; i < kEvents; ++i)
            ASSERT_TRUE(hub.emit("n", std::to_string(i)));
    });
    json got = json::array();
    // Counts events instead of stopping at the first empty take, because the queue may be empty
    // just because the producer has not caught up.
    while (got.size() < kEvents) {
        if (auto s = hub.take_batch("main")) {
            for (auto& e : parse_batch(*s).second)
                got.push_back(e[1]);
            hub.batch_done("main");
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    for (int i = 0; i < kEvents; ++i)
        ASSERT_EQ(got[i].get<int>(), i);

    // Events that wait go out many to a script, not one script per event. (How
    // many wait while a page is busy depends on the machine's load, so the
    // count is judged on events queued before the page takes them.)
    std::thread burst([&] {
        for (int i = 0; i < kEvents; ++i)
            ASSERT_TRUE(hub.emit("n", std::to_string(i)));
    });
    // Nothing is taken before this join, so the whole burst must fit in the queue, or the producer
    // would wait for ever. The numbers 0 to 19999 come to 88890 bytes of payload.
    burst.join();
    int scripts = 0;
    size_t taken = 0;
    while (taken < kEvents) {
        auto s = hub.take_batch("main");
        ASSERT_TRUE(s.has_value());
        ++scripts;
        taken += parse_batch(*s).second.size();
        hub.batch_done("main");
    }
    // 20000 events in fewer than 2000 scripts means more than ten events a script on average.
    EXPECT_LT(scripts, kEvents / 10);
}

TEST_F(EventHubTest, OnlyListeningViewsAndTheTargetGetAnEvent) {
    hub.listen("main", "m", 1, "a");
    hub.listen("other", "o", 1, "a");
    hub.listen("other", "o", 2, "b");
    ASSERT_TRUE(hub.emit("a", "1"));
    ASSERT_TRUE(hub.emit("b", "2"));
    // A target narrows an event to one view but does not replace the subscription: "4" reaches
    // nobody, since `main` does not listen for b and `other` is not the target. An emit without a
    // receiver still succeeds.
    const std::string target = "main";
    ASSERT_TRUE(hub.emit("a", "3", &target));
    ASSERT_TRUE(hub.emit("b", "4", &target)); // main does not listen for b
    ASSERT_TRUE(hub.emit("nobody", "5"));
    EXPECT_EQ(drain("main").dump(), R"([["a",1],["a",3]])");
    EXPECT_EQ(drain("other").dump(), R"([["a",1],["b",2]])");
}

TEST_F(EventHubTest, UnlistenStopsDeliveryOnceNoListenerIsLeft) {
    hub.listen("main", "d", 1, "a");
    // Two listeners of one view still give a single entry in the batch; the subscription ends only
    // when the last id is gone. Event "1", queued before that, is still delivered.
    hub.listen("main", "d", 2, "a");
    hub.unlisten("main", "d", 1);
    ASSERT_TRUE(hub.emit("a", "1"));
    hub.unlisten("main", "d", 2);
    ASSERT_TRUE(hub.emit("a", "2"));
    EXPECT_EQ(drain("main").dump(), R"([["a",1]])");
}

TEST_F(EventHubTest, ANewDocumentDropsTheOldOnesEventsAndLateSubscriptions) {
    hub.listen("main", "old", 1, "a");
    ASSERT_TRUE(hub.emit("a", "1"));
    hub.reset_view("main"); // the next page committed
    EXPECT_EQ(hub.queued_bytes("main"), 0u);
    hub.listen("main", "old", 2, "a"); // a message still in flight from the old page
    ASSERT_TRUE(hub.emit("a", "2"));
    EXPECT_EQ(drain("main").dump(), "[]");
    hub.listen("main", "new", 1, "a");
    ASSERT_TRUE(hub.emit("a", "3"));
    auto s = hub.take_batch("main");
    ASSERT_TRUE(s);
    auto [doc, events] = parse_batch(*s);
    EXPECT_EQ(doc, "new");
    EXPECT_EQ(events.dump(), R"([["a",3]])");
}

TEST_F(EventHubTest, PayloadsThatAreNotJsonAreRefused) {
    hub.listen("main", "d", 1, "a");
    // The payload becomes part of the script text, so it must be one complete JSON value: trailing
    // text as in `1;alert(1)` and the invalid UTF-8 byte 0xff are refused before anything is
    // queued.
    for (const char* bad : {"", "{", "1;alert(1)", "\"\xff\"", "[1,]"}) {
        SCOPED_TRACE(bad);
        auto r = hub.emit("a", bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, "event payload is not valid JSON");
    }
    EXPECT_EQ(hub.queued_bytes("main"), 0u);
}

TEST_F(EventHubTest, AtMostTwoScriptsAreOutPerView) {
    hub.listen("main", "d", 1, "a");
    // With its quotes each payload is two bytes over `kBatchBytes`, so no two share a script and
    // four emits need four batches. The queue must hold them all, since an emit on the loop does
    // not wait.
    const std::string big(EventHub::kBatchBytes, 'x');
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(hub.emit("a", json(big).dump()));
    EXPECT_TRUE(hub.take_batch("main"));
    EXPECT_TRUE(hub.take_batch("main"));
    EXPECT_FALSE(hub.take_batch("main"));
    size_t before = wake_count();
    hub.batch_done("main");
    EXPECT_EQ(wake_count(), before + 1); // the rest is flushed on the next wake
    EXPECT_TRUE(hub.take_batch("main"));
}

TEST_F(EventHubTest, OneWakePerPendingFlush) {
    hub.listen("main", "d", 1, "a");
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(hub.emit("a", "0"));
    EXPECT_EQ(wake_count(), 1u);
    // Once the queue has been drained the next emit must wake the loop again. The count of 2 also
    // shows that `batch_done` wakes nobody when nothing is left to flush.
    drain("main");
    ASSERT_TRUE(hub.emit("a", "0"));
    EXPECT_EQ(wake_count(), 2u);
}

TEST_F(EventHubTest, AProducerWaitsWhileTheQueueIsFullAndTheLoopNeverDoes) {
    hub.listen("main", "d", 1, "a");
    const std::string item = json(std::string(16 * 1024, 'y')).dump();
    // Four times the bound, so the producer cannot finish unless the loop side keeps taking
    // batches.
    const size_t total = 4 * EventHub::kQueueBytes;
    std::atomic<size_t> sent{0};
    std::thread producer([&] {
        while (sent < total) {
            ASSERT_TRUE(hub.emit("a", item));
            sent += item.size();
        }
    });
    size_t received = 0;
    while (received < total) {
        // The queue never holds more than its bound plus the one event in flight.
        ASSERT_LE(hub.queued_bytes("main"), EventHub::kQueueBytes + item.size() + 16);
        if (auto s = hub.take_batch("main")) {
            // Both sides count whole items of 16386 bytes against the same total, so they stop at
            // the same number of items and the join below does not hang.
            received += parse_batch(*s).second.size() * item.size();
            hub.batch_done("main");
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
}

TEST_F(EventHubTest, AnEmitOnTheLoopThatFindsAQueueFullFailsAndQueuesNothing) {
    hub.listen("main", "m", 1, "a");
    hub.listen("other", "o", 1, "a");
    const std::string target = "main";
    const std::string item = json(std::string(16 * 1024, 'y')).dump();
    const std::string full_text =
        "the event queue of `main` is full; try again once its listeners have caught up";

    // Fill main's queue from the loop up to its bound; `other` keeps up.
    int accepted = 0;
    for (;;) {
        // The counter `i` in the payload lets the drain further down check the order of what was
        // accepted.
        auto r = hub.emit("a", json{{"i", accepted}, {"pad", item}}.dump(), &target);
        if (!r) {
            EXPECT_EQ(r.error().text, full_text);
            break;
        }
        ++accepted;
        // An emit on the loop is refused before it would pass the bound, so there is no extra
        // event in flight to allow for here.
        ASSERT_LE(hub.queued_bytes("main"), EventHub::kQueueBytes);
    }
    EXPECT_GT(accepted, 1);
    const size_t queued = hub.queued_bytes("main");

    struct Case {
        const char* name;
        // Null means every view that listens.
        const std::string* target;
        std::string payload;
    };
    // A refusal is all or nothing: in the second case `other` is empty, yet it gets nothing
    // because `main` is full.
    const Case cases[] = {
        {"to the full view", &target, json{{"i", -1}, {"pad", item}}.dump()},
        {"to every listening view, one of them full", nullptr,
         json{{"i", -2}, {"pad", item}}.dump()},
        {"larger than the whole bound", &target,
         json(std::string(EventHub::kQueueBytes, 'z')).dump()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = hub.emit("a", c.payload, c.target);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, full_text);
        EXPECT_EQ(hub.queued_bytes("main"), queued);
        EXPECT_EQ(hub.queued_bytes("other"), 0u) << "nothing goes to the view with room either";
    }

    // What was accepted leaves in emit order; then the loop may emit again, and
    // an empty queue takes one event of any size.
    json got = drain("main");
    ASSERT_EQ(got.size(), size_t(accepted));
    for (int i = 0; i < accepted; ++i)
        ASSERT_EQ(got[i][1]["i"], i);
    ASSERT_TRUE(hub.emit("a", "3", &target));
    drain("main");
    // Without this exception for an empty queue, an event larger than the bound could never be
    // sent.
    ASSERT_TRUE(hub.emit("a", json(std::string(2 * EventHub::kQueueBytes, 'z')).dump(), &target));
    EXPECT_FALSE(hub.emit("a", "4", &target)) << "and nothing more until it has left";
}

TEST_F(EventHubTest, ShutdownReleasesAWaitingProducer) {
    hub.listen("main", "d", 1, "a");
    const std::string item = json(std::string(EventHub::kQueueBytes, 'z')).dump();
    ASSERT_TRUE(hub.emit("a", item)); // fills the queue
    std::atomic<bool> failed{false};
    // Whether the producer already waits when `shutdown` runs or emits only afterwards, its emit
    // must fail, so the test needs no sleep.
    std::thread producer([&] { failed = !hub.emit("a", item); });
    hub.shutdown();
    producer.join();
    EXPECT_TRUE(failed);
    EXPECT_FALSE(hub.emit("a", "1"));
}

TEST_F(EventHubTest, RemovingAViewReleasesProducersWaitingForIt) {
    hub.listen("main", "d", 1, "a");
    const std::string item = json(std::string(EventHub::kQueueBytes, 'z')).dump();
    ASSERT_TRUE(hub.emit("a", item));
    // Unlike after a shutdown, the emit succeeds: with the view gone, nobody is left to wait for.
    std::thread producer([&] { EXPECT_TRUE(hub.emit("a", item)); });
    hub.remove_view("main");
    producer.join();
}

} // namespace
} // namespace velto::ws
