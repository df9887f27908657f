/*
 * Checks that a command's reply channel gives its target exactly one answer. `ok` and `fail`
 * answer at once, and a `Reply` that is destroyed or assigned over unanswered answers with an
 * error naming its command. `Recorder` stands in for the page and keeps what arrives.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "window_shell/messages.hpp"
#include "window_shell/page_call.hpp"

namespace velto::ws {
namespace {

struct Recorder : ReplyTarget {
    // Needed for the test in which eight threads answer into one recorder.
    std::mutex mutex;
    std::vector<std::pair<bool, std::string>> answers;
    void deliver(bool ok, std::string text) override {
        std::lock_guard lock(mutex);
        answers.emplace_back(ok, std::move(text));
    }
};

TEST(Reply, AnswersExactlyOnce) {
    // The inner block destroys the `Reply` before the count is checked, so an extra answer from
    // its destructor would show.
    auto rec = std::make_shared<Recorder>();
    {
        Reply r(rec, "fm_list");
        r.ok(nlohmann::json{{"b", 1}, {"a", 2}});
        r.fail("second");
        r.ok(nullptr);
    }
    ASSERT_EQ(rec->answers.size(), 1u);
    EXPECT_TRUE(rec->answers[0].first);
    EXPECT_EQ(rec->answers[0].second, R"({"a":2,"b":1})"); // keys in byte order
}

TEST(Reply, GuardAnswersForACommandThatNeverReplied) {
    auto rec = std::make_shared<Recorder>();
    { Reply r(rec, "velto_rd_info"); }
    ASSERT_EQ(rec->answers.size(), 1u);
    EXPECT_FALSE(rec->answers[0].first);
    EXPECT_EQ(rec->answers[0].second, messages::command_never_replied("velto_rd_info"));
}

TEST(Reply, GuardAnswersForACommandThatThrew) {
    auto rec = std::make_shared<Recorder>();
    try {
        Reply r(rec, "sysmon_run");
        // Leaving by an exception gives another text than leaving without a reply, so the
        // destructor has to tell the two apart.
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    ASSERT_EQ(rec->answers.size(), 1u);
    EXPECT_EQ(rec->answers[0].second, messages::command_threw("sysmon_run"));
}

TEST(Reply, MovedChannelAnswersOnceFromTheNewOwner) {
    auto rec = std::make_shared<Recorder>();
    {
        Reply a(rec, "x");
        Reply b(std::move(a));
        // Starts without a call, so the assignment below has nothing to answer. `a` and `b` are
        // empty after their moves and must stay silent when destroyed.
        Reply c;
        c = std::move(b);
        c.fail("from c");
    }
    ASSERT_EQ(rec->answers.size(), 1u);
    EXPECT_EQ(rec->answers[0].second, "from c");
}

TEST(Reply, AssigningOverAnUnansweredChannelAnswersIt) {
    auto first = std::make_shared<Recorder>();
    auto second = std::make_shared<Recorder>();
    Reply r(first, "one");
    // The call "one" would be lost here, so the assignment answers it before `r` takes over "two".
    r = Reply(second, "two");
    ASSERT_EQ(first->answers.size(), 1u);
    EXPECT_EQ(first->answers[0].second, messages::command_never_replied("one"));
    r.ok(true);
    EXPECT_EQ(second->answers.size(), 1u);
}

TEST(Reply, InvalidUtf8InAValueNeverThrows) {
    auto rec = std::make_shared<Recorder>();
    Reply r(rec, "fm_list");
    // Byte 0xff is not valid UTF-8, on which the JSON library throws by default; the answer has
    // U+FFFD in its place, the bytes ef bf bd.
    r.ok(nlohmann::json(std::string("a\xff")));
    ASSERT_EQ(rec->answers.size(), 1u);
    EXPECT_EQ(rec->answers[0].second, "\"a\xef\xbf\xbd\"");
}

TEST(Reply, ManyThreadsEachAnswerTheirOwnCallOnce) {
    auto rec = std::make_shared<Recorder>();
    // The vector moves its elements as it grows, and those moves must not answer anything.
    std::vector<Reply> replies;
    for (int i = 0; i < 1000; ++i)
        replies.emplace_back(rec, "c");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Thread 3 takes 3, 11, 19 and so on, so no `Reply` is touched by two threads.
            for (size_t i = t; i < replies.size(); i += 8)
                replies[i].ok(static_cast<uint64_t>(i));
        });
    for (auto& t : threads)
        t.join();
    replies.clear();
    EXPECT_EQ(rec->answers.size(), 1000u);
}

// The refusal of a call that no grant admits names the key exactly as the page sent it.
TEST(Reply, RefusalTextNamesTheKeyAsSent) {
    EXPECT_EQ(messages::not_allowed("fm_list"), "Command fm_list not allowed by ACL");
    // The trailing space of the key stays, hence the two spaces in the text.
    EXPECT_EQ(messages::not_allowed("FM_LIST "), "Command FM_LIST  not allowed by ACL");
}

} // namespace
} // namespace velto::ws
