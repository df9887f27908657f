// The sign-in flows and the start-up hand-off against a real keyring, a real
// runtime directory and the platform stand-in. Runs inside the rig.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "rig_support.hpp"
#include "shared_signin/record.hpp"
#include "shared_signin/runtime_dir.hpp"
#include "shared_signin/store.hpp"
#include "shared_signin/url/session_url.hpp"
#include "signin/flows.hpp"
#include "signin/start.hpp"

namespace velto::signin {
namespace {

using namespace test;
using std::chrono::milliseconds;

// Old and new tokens differ in their text, so the tests can tell from a request body or a stored
// record which one was used.
const std::string kAccess = std::string("at-") + kLeakMark + "-page";
const std::string kTicket = std::string("tk-") + kLeakMark + "-0123456789";
const std::string kOldRefresh = std::string("rt-") + kLeakMark + "-old-0123";
const std::string kNewRefresh = std::string("rt-") + kLeakMark + "-new-4567";
const std::string kNewAccess = std::string("at-") + kLeakMark + "-fresh";

// The outer "json" key tells the route to answer with the object under it, which is the reply body
// the flows read: the user's id, an access token and the refresh token that goes into the record.
json session_reply(const std::string& user_id, const std::string& refresh) {
    return {
        {"json",
         {{"user", {{"id", user_id}}}, {"token", "at-LEAKx-unused"}, {"refreshToken", refresh}}}};
}

// Calls the flows in this process against an empty keyring and no runtime directory. No routes are
// set up here, so each test adds the ones it needs. Cases that depend on the environment go
// through the helper program instead.
class FlowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clear_routes();
        clear_secrets();
        m_dir = signin_dir();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
        m_from = request_count();
    }
    void TearDown() override {
        clear_routes();
        clear_secrets();
    }

    std::vector<json> log() const { return requests_since(m_from); }
    fs::path mark_path() const { return m_dir / "signed-out-at"; }

    // Runs `fn` with standard error captured; returns what it wrote.
    template <class F> std::string captured(F&& fn) {
        ::testing::internal::CaptureStderr();
        // `fn` hands its results back through the variables it captures. It must not start a
        // capture of standard error itself, because GoogleTest allows one at a time.
        fn();
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find(kLeakMark), std::string::npos) << "a token reached the log: " << err;
        return err;
    }

    // Writes the text as given, so a test can also plant a mark that is no number. The directory
    // is made first because SetUp removed it. A failed ASSERT leaves this helper only, not the
    // test that called it.
    void set_mark(std::string_view text) {
        ASSERT_TRUE(make_private_dir(m_dir));
        std::ofstream(mark_path()) << text;
    }

    fs::path m_dir;
    size_t m_from = 0;
};

TEST_F(FlowTest, MintWritesTheRecordFromTheClientSession) {
    route_post("ticket", "/api/sso/ticket", {{"json", {{"ticket", kTicket}}}});
    route_post("session", "/api/sso/client-session", session_reply("user-9", kNewRefresh));
    // Spaces around the token matter only for the blank test; it is sent as given.
    const std::string token = kAccess + " ";
    // The result has two levels: whether the flow succeeded, and, if it did, a bool for whether
    // there was a record to write or remove. Forget with no record is a success that holds false.
    FlowResult r;
    std::string err = captured([&] { r = mint_shared_record(m_dir, token); });
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(*r);
    EXPECT_EQ(err, "[velto-signin] mint: shared record written\n");

    auto entries = log();
    // Minting takes exactly two steps in this order: the access token is exchanged for a ticket,
    // then the ticket for a client session whose refresh token is stored.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["path"], "/api/sso/ticket");
    EXPECT_EQ(entries[0]["headers"]["authorization"], "Bearer " + token);
    EXPECT_EQ(entries[1]["path"], "/api/sso/client-session");
    EXPECT_EQ(entries[1]["body"], "{\"ticket\":\"" + kTicket + "\"}");

    auto stored = stored_secret();
    ASSERT_TRUE(stored);
    auto rec = parse_shared_record(*stored);
    ASSERT_TRUE(rec) << *stored;
    EXPECT_EQ(rec->user_id, "user-9");
    EXPECT_EQ(rec->refresh_token, kNewRefresh);
    EXPECT_FALSE(fs::exists(m_dir / "device.lock")) << "the lock is released";
    EXPECT_FALSE(fs::exists(mark_path())) << "mint never writes the mark";
}

TEST_F(FlowTest, MintAndAdoptFailures) {
    const std::string previous = SharedRecord{1, "before", kOldRefresh, 1}.to_json();
    // Adopt is given a ticket and skips the first exchange, so its cases have no ticket route and
    // make at most one request where mint makes two. The word is both the error returned and the
    // end of the log line.
    struct Case {
        const char* name;
        bool adopt;
        std::string input;
        json ticket_reply;  // null: no route
        json session_reply; // null: no route
        std::string word;
        size_t requests;
    };
    // Blank is not limited to ASCII spaces, as the first input shows. 403 and 401 give "refused",
    // other server errors "unavailable", and a reply without the needed fields "bad-reply". A user
    // id with "@" or a short refresh token passes the exchange and is turned down only when the
    // record is to be written, so it ends as "no-vault" after all the requests.
    const Case cases[] = {
        {"blank token", false, " \t\xe2\x80\x83", nullptr, nullptr, "bad-token", 0},
        {"ticket 403", false, kAccess, {{"status", 403}}, nullptr, "refused", 1},
        {"ticket 500", false, kAccess, {{"status", 500}}, nullptr, "unavailable", 1},
        {"ticket not JSON", false, kAccess, {{"body", "ticket"}}, nullptr, "bad-reply", 1},
        {"session 401",
         false,
         kAccess,
         {{"json", {{"ticket", kTicket}}}},
         {{"status", 401}},
         "refused",
         2},
        {"user id with @",
         false,
         kAccess,
         {{"json", {{"ticket", kTicket}}}},
         session_reply("a@b", kNewRefresh),
         "no-vault",
         2},
        {"refresh token too short",
         false,
         kAccess,
         {{"json", {{"ticket", kTicket}}}},
         session_reply("u", "short"),
         "no-vault",
         2},
        {"blank ticket", true, "  ", nullptr, nullptr, "bad-ticket", 0},
        {"adopt: session 403", true, kTicket, nullptr, {{"status", 403}}, "refused", 1},
        {"adopt: session 502", true, kTicket, nullptr, {{"status", 502}}, "unavailable", 1},
        {"adopt: session without user",
         true,
         kTicket,
         nullptr,
         {{"json", {{"token", "a"}, {"refreshToken", kNewRefresh}}}},
         "bad-reply",
         1},
        {"adopt: user id with @", true, kTicket, nullptr, session_reply("a@b", kNewRefresh),
         "no-vault", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Routes of the case before would otherwise answer requests that this case expects to go
        // nowhere.
        clear_routes();
        std::error_code ec;
        // Removed for each case, so that the check at the end of the loop can tell whether this
        // case made the directory.
        fs::remove_all(m_dir, ec);
        plant_secret(previous);
        if (!c.ticket_reply.is_null())
            route_post("ticket", "/api/sso/ticket", c.ticket_reply);
        if (!c.session_reply.is_null())
            route_post("session", "/api/sso/client-session", c.session_reply);
        // Counted from here and not from m_from, which would add up the requests of all the cases
        // so far.
        size_t from = request_count();
        FlowResult r;
        std::string err = captured([&] {
            r = c.adopt ? adopt_shared_record(m_dir, c.input) : mint_shared_record(m_dir, c.input);
        });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.word);
        EXPECT_EQ(err, std::string("[velto-signin] ") + (c.adopt ? "adopt: " : "mint: ") + c.word +
                           "\n");
        EXPECT_EQ(requests_since(from).size(), c.requests);
        EXPECT_EQ(stored_secret(), previous) << "a failed flow leaves the record as it was";
        EXPECT_FALSE(fs::exists(m_dir / "device.lock"));
        if (c.requests == 0) {
            EXPECT_FALSE(fs::exists(m_dir)) << "no lock was taken, so no directory was made";
        }
    }
}

TEST_F(FlowTest, AdoptWritesTheRecord) {
    route_post("session", "/api/sso/client-session", session_reply("user-2", kNewRefresh));
    FlowResult r;
    std::string err = captured([&] { r = adopt_shared_record(m_dir, kTicket); });
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(err, "[velto-signin] adopt: shared record written\n");
    auto entries = log();
    // A single request: the ticket is used directly, and no access token is exchanged first.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["body"], "{\"ticket\":\"" + kTicket + "\"}");
    // The empty default lets a missing secret fail at the ASSERT below instead of being
    // dereferenced.
    auto rec = parse_shared_record(stored_secret().value_or(""));
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->user_id, "user-2");
}

TEST_F(FlowTest, ForgetSignsOutAndAdvancesTheMark) {
    route_post("logout", "/api/auth/logout", {{"status", 200}, {"json", json::object()}});
    // No record: no logout request, the mark still advances.
    int64_t before = now_ms();
    FlowResult r;
    std::string err = captured([&] { r = forget_shared_record(m_dir); });
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_EQ(err, "[velto-signin] forget: no record\n");
    EXPECT_TRUE(log().empty());
    // With no earlier mark the new one is the clock, so it must lie between the times read before
    // and after the flow.
    int64_t mark = read_signed_out_at(m_dir);
    EXPECT_GE(mark, before);
    EXPECT_LE(mark, now_ms());
    // The file holds the decimal number and a newline, nothing else.
    EXPECT_EQ(read_file(mark_path()), std::to_string(mark) + "\n");

    // A record, a mark ahead of the clock: logout sent, record gone, mark + 1.
    const int64_t ahead = now_ms() + 3600000;
    // The leading space shows that the reader accepts white space around the number.
    set_mark(" " + std::to_string(ahead) + "\n");
    plant_secret(SharedRecord{1, "u", kOldRefresh, 1}.to_json());
    size_t from = request_count();
    err = captured([&] { r = forget_shared_record(m_dir); });
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
    EXPECT_EQ(err, "[velto-signin] forget: record removed\n");
    EXPECT_EQ(stored_secret(), std::nullopt);
    EXPECT_EQ(read_signed_out_at(m_dir), ahead + 1);
    auto logout = requests_to(requests_since(from), "/api/auth/logout");
    ASSERT_EQ(logout.size(), 1u);
    EXPECT_EQ(logout[0]["body"], "{\"everywhere\":true,\"refreshToken\":\"" + kOldRefresh + "\"}");

    // The server out of reach and a mark that is no number: still signed out, the
    // mark is the clock.
    clear_routes();
    // The connection is closed without an answer. Removing the record does not depend on the
    // logout getting through.
    route_post("logout", "/api/auth/logout", {{"close", true}});
    set_mark("soon");
    plant_secret(SharedRecord{1, "u", kOldRefresh, 1}.to_json());
    before = now_ms();
    err = captured([&] { r = forget_shared_record(m_dir); });
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
    EXPECT_EQ(stored_secret(), std::nullopt);
    // An unreadable mark gives no number to add one to, so the clock is used, as when there is no
    // mark.
    EXPECT_GE(read_signed_out_at(m_dir), before);
}

TEST_F(FlowTest, EveryFlowIsBusyWhileAnotherProcessHoldsTheLock) {
    route_post("ticket", "/api/sso/ticket", {{"json", {{"ticket", kTicket}}}});
    route_post("session", "/api/sso/client-session", session_reply("u", kNewRefresh));
    const std::string previous = SharedRecord{1, "before", kOldRefresh, 1}.to_json();
    plant_secret(previous);
    // A small value that any sign-out would replace with the clock, so reading 5 at the end shows
    // that the mark was not touched.
    set_mark("5\n");
    LockHolder holder(m_dir);
    // If the lock were not really held, the flows would run through and the checks below would
    // fail for the wrong reason.
    ASSERT_TRUE(holder.holding());
    struct Case {
        const char* name;
        std::function<FlowResult()> run;
        const char* line;
    };
    const Case cases[] = {
        {"mint", [&] { return mint_shared_record(m_dir, kAccess); }, "[velto-signin] mint: busy\n"},
        {"adopt", [&] { return adopt_shared_record(m_dir, kTicket); },
         "[velto-signin] adopt: busy\n"},
        {"forget", [&] { return forget_shared_record(m_dir); }, "[velto-signin] forget: busy\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlowResult r;
        auto start = std::chrono::steady_clock::now();
        std::string err = captured([&] { r = c.run(); });
        // Each flow keeps trying for at least three seconds before it reports busy, so this test
        // takes nine seconds or more.
        EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(3000));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "busy");
        EXPECT_EQ(err, c.line);
    }
    // The routes are in place and would have answered, so an empty log shows that the lock is
    // taken before the first request. A ticket is therefore not spent by a flow that cannot go on
    // to store the record.
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(stored_secret(), previous);
    EXPECT_EQ(read_signed_out_at(m_dir), 5);
}

TEST_F(FlowTest, SecretStoreOutOfReach) {
    route_post("ticket", "/api/sso/ticket", {{"json", {{"ticket", kTicket}}}});
    route_post("session", "/api/sso/client-session", session_reply("u", kNewRefresh));
    route_post("logout", "/api/auth/logout", {{"status", 200}});
    set_mark("5\n");
    // The broken address is given to the helper process alone. This process keeps its own
    // connection to the keyring.
    const std::pair<std::string, std::string> no_bus{"DBUS_SESSION_BUS_ADDRESS",
                                                     "unix:path=/nonexistent"};
    struct Case {
        std::vector<std::string> args;
        const char* line;
        size_t requests;
    };
    // The request counts show where each flow meets the store. Mint and adopt talk to the server
    // first, with two requests and one, and fail when writing. Forget has to read the refresh
    // token from the store before it can send a logout, so it fails with no request at all.
    const Case cases[] = {
        {{"mint", kAccess}, "[velto-signin] mint: no-vault\n", 2},
        {{"adopt", kTicket}, "[velto-signin] adopt: no-vault\n", 1},
        {{"forget"}, "[velto-signin] forget: no-vault\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> argv = {helper_path()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        size_t from = request_count();
        auto r = run(argv, {no_bus});
        // The helper prints the error word on standard output, while the flow's own log line goes
        // to standard error.
        EXPECT_EQ(r.out, "no-vault\n");
        EXPECT_EQ(r.err, c.line);
        EXPECT_EQ(requests_since(from).size(), c.requests);
        EXPECT_EQ(r.err.find(kLeakMark), std::string::npos);
    }
    EXPECT_EQ(read_signed_out_at(m_dir), 5)
        << "a sign-out that could not read the store writes no mark";
    EXPECT_FALSE(fs::exists(m_dir / "device.lock"));
}

// --- the start-up hand-off ------------------------------------------------------------------

TEST_F(FlowTest, StartUpHandOff) {
    // The query has two parameters, so the hand-off address below also shows that "&" and "=" are
    // escaped.
    const std::string start = web_origin() + "/app/work?standalone=1&sv=9.11.0.11";
    const std::string old_record = SharedRecord{1, "user-5", kOldRefresh, 1}.to_json();
    // What the stored record must be afterwards: the same text as before, gone, or the same user
    // with the new refresh token.
    enum class After { Kept, Removed, Rewritten };
    struct Case {
        const char* name;
        json refresh_reply;
        json ticket_reply; // null: no route
        std::string line;
        After record;
        size_t requests;
    };
    const json fresh = {{"json", {{"token", kNewAccess}, {"refreshToken", kNewRefresh}}}};
    // Refused (401 or 403) removes the record; a server error or unusable answer counts as offline
    // and keeps it. The refresh replaces the token, so the new one is stored before the ticket is
    // asked for: a ticket request that ends in 500 leaves the record rewritten, not as it was. A
    // new token that is too short cannot be stored, so the old record stays and no ticket is asked
    // for.
    const Case cases[] = {
        {"refresh 500", {{"status", 500}}, nullptr, "own sign-in (offline)", After::Kept, 1},
        {"refresh 401", {{"status", 401}}, nullptr, "own sign-in (refused)", After::Removed, 1},
        {"refresh answer without refreshToken",
         {{"json", {{"token", kNewAccess}}}},
         nullptr,
         "own sign-in (offline)",
         After::Kept,
         1},
        {"refresh answer not JSON",
         {{"body", "<html>"}},
         nullptr,
         "own sign-in (offline)",
         After::Kept,
         1},
        {"rotated token of 10 characters",
         {{"json", {{"token", kNewAccess}, {"refreshToken", "0123456789"}}}},
         nullptr,
         "own sign-in (no-vault)",
         After::Kept,
         1},
        {"ticket 403", fresh, {{"status", 403}}, "own sign-in (refused)", After::Removed, 2},
        {"ticket 500", fresh, {{"status", 500}}, "own sign-in (offline)", After::Rewritten, 2},
        {"ticket too short",
         fresh,
         {{"json", {{"ticket", "short"}}}},
         "own sign-in (offline)",
         After::Rewritten,
         2},
        {"success",
         fresh,
         {{"json", {{"ticket", kTicket}}}},
         "shared session \u2192 ticket hand-off",
         After::Rewritten,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_routes();
        clear_secrets();
        plant_secret(old_record);
        route_post("refresh", "/api/auth/refresh", c.refresh_reply);
        if (!c.ticket_reply.is_null())
            route_post("ticket", "/api/sso/ticket", c.ticket_reply);
        set_mark("1234\n");
        // The baseline is shared by the whole process. Reset here, a value of 1234 can only have
        // been set by this case's start_signin.
        signed_out_baseline.store(0);
        size_t from = request_count();
        std::string address;
        std::string err = captured([&] { address = start_signin(start); });
        EXPECT_EQ(err, "[velto-signin] start: " + c.line + "\n");
        EXPECT_EQ(signed_out_baseline.load(), 1234);
        // The log line tells the outcome: it begins with "shared" for a hand-off and with "own
        // sign-in" when the page is left to sign in by itself.
        const bool handed_off = c.line.starts_with("shared");
        // `next` holds the path and query of the start address without its origin,
        // percent-encoded: "/" becomes %2F, "?" %3F, "=" %3D and "&" %26. An unescaped "&" would
        // end `next` early, and sv would become a parameter of the session address.
        EXPECT_EQ(address, handed_off ? web_origin() + "/api/sso/session?ticket=" + kTicket +
                                            "&next=%2Fapp%2Fwork%3Fstandalone%3D1%26sv%3D9.11.0.11"
                                      : start);

        auto entries = requests_since(from);
        ASSERT_EQ(entries.size(), c.requests);
        EXPECT_EQ(entries[0]["path"], "/api/auth/refresh");
        EXPECT_EQ(entries[0]["body"], "{\"refreshToken\":\"" + kOldRefresh + "\"}");
        // The refresh token in the body is the only credential of this request; there is no access
        // token yet.
        EXPECT_FALSE(entries[0]["headers"].contains("authorization"));
        if (c.requests == 2) {
            EXPECT_EQ(entries[1]["path"], "/api/sso/ticket");
            // The ticket is asked for with the access token that the refresh has just returned.
            EXPECT_EQ(entries[1]["headers"]["authorization"], "Bearer " + kNewAccess);
        }
        auto stored = stored_secret();
        switch (c.record) {
        case After::Kept:
            EXPECT_EQ(stored, old_record);
            break;
        case After::Removed:
            EXPECT_EQ(stored, std::nullopt);
            break;
        case After::Rewritten: {
            auto rec = parse_shared_record(stored.value_or(""));
            ASSERT_TRUE(rec);
            // The refresh answer names no user, so the id has to be carried over from the old
            // record.
            EXPECT_EQ(rec->user_id, "user-5");
            EXPECT_EQ(rec->refresh_token, kNewRefresh);
            break;
        }
        }
        EXPECT_FALSE(fs::exists(m_dir / "device.lock"));
    }
}

TEST_F(FlowTest, StartUpWithoutRecordOrLock) {
    const std::string start = web_origin() + "/app/terminal?standalone=1";
    // The route would answer, so an empty log means that no refresh was tried, not that it failed.
    route_post("refresh", "/api/auth/refresh",
               {{"json", {{"token", kNewAccess}, {"refreshToken", kNewRefresh}}}});
    set_mark("77\n");
    std::string address;
    std::string err = captured([&] { address = start_signin(start); });
    EXPECT_EQ(err, "[velto-signin] start: own sign-in (no-record)\n");
    EXPECT_EQ(address, start);
    EXPECT_EQ(signed_out_baseline.load(), 77) << "the mark is taken whatever follows";
    EXPECT_TRUE(log().empty());

    const std::string record = SharedRecord{1, "u", kOldRefresh, 1}.to_json();
    plant_secret(record);
    // A different number from the first half, so the baseline checked below cannot be the one left
    // from the run before.
    set_mark("78\n");
    LockHolder holder(m_dir);
    ASSERT_TRUE(holder.holding());
    // Busy at start-up does not stop the program: the address comes back unchanged and the page
    // signs in by itself.
    err = captured([&] { address = start_signin(start); });
    EXPECT_EQ(err, "[velto-signin] start: own sign-in (busy)\n");
    EXPECT_EQ(address, start);
    EXPECT_EQ(signed_out_baseline.load(), 78) << "taken before the lock";
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(stored_secret(), record);
}

TEST_F(FlowTest, StartUpSwitchedOff) {
    plant_secret(SharedRecord{1, "u", kOldRefresh, 1}.to_json());
    // A mark that would show up as the baseline if it were read. The helper prints 0 instead, so
    // the switch is looked at before the mark.
    set_mark("99\n");
    const std::string start = "https://web.velto.example/app/work?standalone=1";
    // The switch is read from the environment, so this runs in a process of its own.
    auto r = run({helper_path(), "start", start}, {{"VELTO_SHARED_SIGNIN", " 0 "}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "[velto-signin] start: off\n");
    // The helper prints the address and then the baseline, one on each line.
    EXPECT_EQ(r.out, start + "\n0\n") << "address unchanged, baseline untouched";
    // The planted record is not used either: with the switch off, no refresh is sent for it.
    EXPECT_TRUE(log().empty());
}

} // namespace
} // namespace velto::signin
