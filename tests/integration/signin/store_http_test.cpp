// The shared record against a real secret service, and the sign-on client
// against the platform stand-in over real TLS. Runs inside the rig.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include "rig_support.hpp"
#include "shared_signin/net/http_client.hpp"
#include "shared_signin/store.hpp"

namespace velto::signin {
namespace {

using namespace test;
using std::chrono::milliseconds;

// Long enough to be cut to 15 and 16 bytes, on either side of the shortest token that counts as a
// record.
const std::string kTok = std::string("rt-") + kLeakMark + "-0123456789"; // 19 bytes

// Builds the JSON by hand and escapes nothing, so a test can write texts a JSON library would not
// produce, such as a repeated member or a broken byte. The tail lands inside the object after
// refresh_token and has to bring its own leading comma.
std::string record_text(std::string_view uid, std::string_view tok, std::string_view tail = "") {
    return "{\"v\":1,\"user_id\":\"" + std::string(uid) + "\",\"refresh_token\":\"" +
           std::string(tok) + "\"" + std::string(tail) + "}";
}

// The keyring outlives a single test, so it is emptied on both sides: before, against leftovers of
// an earlier run, and after, for whatever test comes next.
class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override { clear_secrets(); }
    void TearDown() override { clear_secrets(); }
};

TEST_F(StoreTest, TextsWrittenByAnotherApp) {
    // None means the store answered but holds nothing usable as a record; Failure means the read
    // itself did not succeed. Callers of the store see these as different results, so the table
    // keeps them apart.
    enum Outcome { Record, None, Failure };
    struct Case {
        const char* name;
        std::string secret;
        Outcome outcome;
    };
    // The padding is 4096 - 19 = 4077 bytes, which puts the token exactly on the upper limit; one
    // more x in a later case crosses it.
    const std::string tok4096 = kTok + std::string(4096 - kTok.size(), 'x');
    // The limits are tested on both sides: tokens from 16 to 4096 bytes and ids up to 64 bytes are
    // records. The version has to be the integer 1, so 1.0 and the string form are refused.
    // Unknown extra members are tolerated but a repeated one is not, and the array form takes
    // three or four elements.
    const Case cases[] = {
        {"written form", record_text("u1", kTok, ",\"updated_at\":5"), Record},
        {"no updated_at", record_text("u1", kTok), Record},
        {"members in another order",
         "{\"refresh_token\":\"" + kTok + "\",\"v\":1,\"user_id\":\"u\"}", Record},
        {"token of 15 bytes", record_text("u1", kTok.substr(0, 15)), None},
        {"token of 16 bytes", record_text("u1", kTok.substr(0, 16)), Record},
        {"token of 4096 bytes", record_text("u1", tok4096), Record},
        {"token of 4097 bytes", record_text("u1", tok4096 + "x"), None},
        {"id of 64 bytes", record_text(std::string(64, 'i'), kTok), Record},
        {"id of 65 bytes", record_text(std::string(65, 'i'), kTok), None},
        {"@ in the id", record_text("a@b", kTok), None},
        {"v 2", "{\"v\":2,\"user_id\":\"u\",\"refresh_token\":\"" + kTok + "\"}", None},
        {"v 1.0", "{\"v\":1.0,\"user_id\":\"u\",\"refresh_token\":\"" + kTok + "\"}", None},
        {"v 256", "{\"v\":256,\"user_id\":\"u\",\"refresh_token\":\"" + kTok + "\"}", None},
        {"v \"1\"", "{\"v\":\"1\",\"user_id\":\"u\",\"refresh_token\":\"" + kTok + "\"}", None},
        {"user_id twice", record_text("u", kTok, ",\"user_id\":\"w\""), None},
        {"an extra signature member", record_text("u", kTok, ",\"sig\":\"abc\""), Record},
        {"array of 3", "[1,\"u\",\"" + kTok + "\"]", Record},
        {"array of 4", "[1,\"u\",\"" + kTok + "\",7]", Record},
        {"array of 5", "[1,\"u\",\"" + kTok + "\",7,8]", None},
        {"not JSON", "hello", None},
        {"not UTF-8", record_text("u\xff", kTok), Failure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plant_secret(c.secret);
        auto r = load_shared_record(shared_record_ids());
        // The order matters: the inner optional may be looked at only after the outer result is
        // known to hold a value.
        Outcome got = !r ? Failure : *r ? Record : None;
        EXPECT_EQ(got, c.outcome) << (r ? "" : r.error().text);
        clear_secrets();
    }
}

TEST_F(StoreTest, RoundTripReplaceAndRemove) {
    auto none = load_shared_record(shared_record_ids());
    ASSERT_TRUE(none) << none.error().text;
    // An empty keyring is a successful load with an empty optional inside, hence the two separate
    // checks.
    EXPECT_FALSE(*none);
    EXPECT_TRUE(remove_shared_record(shared_record_ids())) << "nothing to remove is success";

    auto rec = SharedRecord::make("user-1", kTok);
    ASSERT_TRUE(rec);
    auto stored = store_shared_record(shared_record_ids(), rec->to_json());
    ASSERT_TRUE(stored) << stored.error().text;
    auto back = load_shared_record(shared_record_ids());
    ASSERT_TRUE(back && *back);
    // The first star opens the result and the second the optional; the line above has checked
    // both.
    EXPECT_EQ(**back, *rec);
    // Other apps find it by the three attributes alone.
    EXPECT_EQ(stored_secret(), rec->to_json());

    // An item another app wrote is replaced in place, not joined by a second one.
    clear_secrets();
    // This item comes from secret-tool, not from the store under test, so replacing it shows that
    // the store also matches items it did not create.
    plant_secret(record_text("other", kTok));
    ASSERT_TRUE(store_shared_record(shared_record_ids(), rec->to_json()));
    // Without this count a second item could go unnoticed, since the lookup below returns a single
    // secret.
    EXPECT_EQ(stored_item_count(), 1u);
    EXPECT_EQ(stored_secret(), rec->to_json());

    ASSERT_TRUE(remove_shared_record(shared_record_ids()));
    // Checked through secret-tool first, so the removal is confirmed independently of the store's
    // own load.
    EXPECT_EQ(stored_secret(), std::nullopt);
    auto gone = load_shared_record(shared_record_ids());
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
}

TEST_F(StoreTest, UnreachableStoreIsAFailureNotNoRecord) {
    plant_secret(record_text("u", kTok));
    // The bad bus address goes to a child process only, which leaves this process and its own
    // connection to the keyring untouched.
    auto r = run({helper_path(), "load"}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}});
    EXPECT_EQ(r.out, "failure\n") << r.err;
    // The same program with the normal environment finds the record, so the failure above came
    // from the bus address and not from a missing item.
    auto here = run({helper_path(), "load"});
    EXPECT_EQ(here.out, "record\n") << here.err;
}

// --- the sign-on client --------------------------------------------------------------------

class SignOnTest : public ::testing::Test {
  protected:
    // The request log keeps growing across tests, so the count at the start is remembered and
    // log() returns just what came later. Routes are cleared first, so that no answer scripted by
    // an earlier test is left.
    void SetUp() override {
        clear_routes();
        m_from = request_count();
    }
    void TearDown() override { clear_routes(); }
    std::vector<json> log() const { return requests_since(m_from); }
    void reset_log() { m_from = request_count(); }

    HttpClient m_client = http_client();
    size_t m_from = 0;
};

TEST_F(SignOnTest, TicketAnswers) {
    struct Case {
        const char* name;
        json reply;
        std::optional<ProtocolCode> code;
    };
    const std::string t16 = std::string("tk-") + kLeakMark + "-67890123"; // 16 bytes
    // The status is judged before the body: 401 and 404 fail although they carry a ticket.
    // Refusals by 401 or 403 give Rejected, other failing statuses and a dropped connection give
    // Unavailable, and a success status without a usable ticket gives BadReply.
    const Case cases[] = {
        {"401 with a ticket",
         {{"status", 401}, {"json", {{"ticket", t16}}}},
         ProtocolCode::Rejected},
        {"403", {{"status", 403}, {"body", "no"}}, ProtocolCode::Rejected},
        {"404", {{"status", 404}, {"json", {{"ticket", t16}}}}, ProtocolCode::Unavailable},
        {"500", {{"status", 500}}, ProtocolCode::Unavailable},
        {"200 empty", {{"status", 200}}, ProtocolCode::BadReply},
        {"204", {{"status", 204}}, ProtocolCode::BadReply},
        {"200 HTML", {{"status", 200}, {"body", "<html>ticket</html>"}}, ProtocolCode::BadReply},
        {"ticket of 15 bytes", {{"json", {{"ticket", t16.substr(0, 15)}}}}, ProtocolCode::BadReply},
        {"ticket a number", {{"json", {{"ticket", 1234567890123456789}}}}, ProtocolCode::BadReply},
        {"an array", {{"json", json::array({t16})}}, ProtocolCode::BadReply},
        {"connection closed without an answer", {{"close", true}}, ProtocolCode::Unavailable},
        {"ticket of 16 bytes", {{"json", {{"ticket", t16}, {"extra", 1}}}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case reuses the same route name, so its file replaces the one of the case before.
        route_post("ticket", "/api/sso/ticket", c.reply);
        auto r = request_ticket(m_client, std::string("at-") + kLeakMark);
        // A case without a code is one where the ticket itself is expected back.
        if (c.code) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.code);
        } else {
            ASSERT_TRUE(r) << int(r.error());
            EXPECT_EQ(*r, t16);
        }
    }
}

TEST_F(SignOnTest, ClientSessionAndRefreshAnswers) {
    struct Case {
        const char* name;
        json reply;
        bool ok;
    };
    // Tokens may be empty strings here but must be present and be strings, while the user id must
    // also be non-empty.
    const Case sessions[] = {
        {"complete",
         {{"json", {{"user", {{"id", "u7"}}}, {"token", "a"}, {"refreshToken", "r"}}}},
         true},
        {"empty tokens accepted",
         {{"json", {{"user", {{"id", "u7"}}}, {"token", ""}, {"refreshToken", ""}}}},
         true},
        {"id a number",
         {{"json", {{"user", {{"id", 7}}}, {"token", "a"}, {"refreshToken", "r"}}}},
         false},
        {"id empty",
         {{"json", {{"user", {{"id", ""}}}, {"token", "a"}, {"refreshToken", "r"}}}},
         false},
        {"no user", {{"json", {{"token", "a"}, {"refreshToken", "r"}}}}, false},
        {"no refreshToken", {{"json", {{"user", {{"id", "u7"}}}, {"token", "a"}}}}, false},
        {"token null",
         {{"json", {{"user", {{"id", "u7"}}}, {"token", nullptr}, {"refreshToken", "r"}}}},
         false},
    };
    for (const auto& c : sessions) {
        SCOPED_TRACE(c.name);
        route_post("session", "/api/sso/client-session", c.reply);
        // The two-byte ticket is accepted, so the minimum length applies to tickets received, not
        // to those handed in here.
        auto r = exchange_ticket(m_client, "tk");
        // EXPECT lets the remaining cases run after a mismatch, so the checks below first make
        // sure that the result has the side they read.
        EXPECT_EQ(bool(r), c.ok);
        if (!c.ok && !r) {
            EXPECT_EQ(r.error(), ProtocolCode::BadReply);
        }
        if (c.ok && r) {
            EXPECT_EQ(r->user_id, "u7");
        }
    }
    const Case refreshes[] = {
        {"both", {{"json", {{"token", "a"}, {"refreshToken", "r"}}}}, true},
        {"no token", {{"json", {{"refreshToken", "r"}}}}, false},
        {"refreshToken a number", {{"json", {{"token", "a"}, {"refreshToken", 5}}}}, false},
    };
    // For a refresh only success or failure is compared, not the error code. Both tokens have to
    // be strings in the reply.
    for (const auto& c : refreshes) {
        SCOPED_TRACE(c.name);
        route_post("refresh", "/api/auth/refresh", c.reply);
        auto r = refresh_tokens(m_client, kTok);
        EXPECT_EQ(bool(r), c.ok);
        if (c.ok && r) {
            EXPECT_EQ(r->access_token, "a");
            EXPECT_EQ(r->refresh_token, "r");
        }
    }
}

TEST_F(SignOnTest, WhatGoesOnTheWire) {
    const std::string access = std::string("at-") + kLeakMark + "-wire";
    // Sixteen bytes, the shortest ticket the client accepts.
    route_post("ticket", "/api/sso/ticket", {{"json", {{"ticket", "0123456789abcdef"}}}});
    route_post("session", "/api/sso/client-session",
               {{"json", {{"user", {{"id", "u"}}}, {"token", "a"}, {"refreshToken", "r"}}}});
    route_post("refresh", "/api/auth/refresh", {{"json", {{"token", "a"}, {"refreshToken", "r"}}}});
    route_post("logout", "/api/auth/logout", {{"status", 200}, {"json", json::object()}});
    ASSERT_TRUE(request_ticket(m_client, access));
    // The quote in the ticket shows whether the body is properly escaped: it has to arrive as a
    // backslash and a quote.
    ASSERT_TRUE(exchange_ticket(m_client, "tk\"1"));
    ASSERT_TRUE(refresh_tokens(m_client, kTok));
    // Nothing is checked on the call itself; its entry in the log is the evidence that it was
    // sent.
    send_logout(m_client, kTok);

    auto entries = log();
    // The loop below indexes four entries, so a wrong count has to stop the test here.
    ASSERT_EQ(entries.size(), 4u);
    struct Expect {
        const char* path;
        std::string body;
    };
    // Listed in the order of the calls above, because entries are matched by position. Bodies are
    // compared as exact text, so a change in member order or spacing fails as well.
    const Expect expected[] = {
        {"/api/sso/ticket", "{\"panel\":\"kuvo-desktop\"}"},
        {"/api/sso/client-session", "{\"ticket\":\"tk\\\"1\"}"},
        {"/api/auth/refresh", "{\"refreshToken\":\"" + kTok + "\"}"},
        {"/api/auth/logout", "{\"everywhere\":true,\"refreshToken\":\"" + kTok + "\"}"},
    };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].path);
        const json& e = entries[i];
        EXPECT_EQ(e["method"], "POST");
        EXPECT_EQ(e["path"], expected[i].path);
        EXPECT_EQ(e["host"], "web.velto.example");
        EXPECT_EQ(e["port"], 443);
        EXPECT_EQ(e["body"], expected[i].body);
        const json& h = e["headers"];
        EXPECT_EQ(h.value("content-type", ""), "application/json");
        EXPECT_EQ(h.value("accept", ""), "*/*");
        EXPECT_EQ(h.value("user-agent", ""), "VeltoDesktop-Signin/0.1.0");
        // With an Expect header the client could hold back the body until the server sends an
        // interim answer.
        EXPECT_FALSE(h.contains("expect"));
        // Only the ticket request carries the bearer header; the other three put their secret in
        // the body.
        EXPECT_EQ(h.contains("authorization"), i == 0);
    }
    EXPECT_EQ(entries[0]["headers"]["authorization"], "Bearer " + access);
}

TEST_F(SignOnTest, RefusesWhatCouldLeakTheToken) {
    // A token that would split the header: nothing is sent at all.
    route_post("ticket", "/api/sso/ticket", {{"json", {{"ticket", "0123456789abcdef"}}}});
    // The length 8 is given for the last token because a plain C string would end at the zero byte
    // and leave just "at", a token with nothing wrong in it.
    const std::string bad_tokens[] = {"at-LEAKx\n", "at-LEAKx\r\nX-Evil: 1",
                                      std::string("at\0LEAKx", 8)};
    for (const auto& bad : bad_tokens) {
        auto r = request_ticket(m_client, bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), ProtocolCode::Unavailable);
    }
    // The error alone could also come from a failed exchange; the empty log shows that no request
    // reached the server.
    EXPECT_TRUE(log().empty());

    // A redirect is an answer outside 2xx, never followed with the bearer header.
    set_route("ticket", {{"method", "POST"},
                         {"path", "/api/sso/ticket"},
                         {"status", 307},
                         {"headers", {{"Location", "https://other.example/steal"}}}});
    // Gives the redirect target a valid ticket, so a client that followed and reached it would
    // show up both as a success and in the log.
    set_route("steal", {{"path", "/steal"}, {"json", {{"ticket", "0123456789abcdef"}}}});
    auto r = request_ticket(m_client, std::string("at-") + kLeakMark);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ProtocolCode::Unavailable);
    // Filtered by path, because the log rightly holds the first request to the ticket route.
    EXPECT_TRUE(requests_to(log(), "/steal").empty());
}

TEST_F(SignOnTest, CertificatesAreVerified) {
    // A server on loopback with a certificate that no trusted authority signed.
    fs::path tmp = rig_dir() / "tmp" / "untrusted";
    fs::create_directories(tmp);
    auto made = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                     "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                     "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                     "-keyout", (tmp / "key.pem").string(), "-out", (tmp / "cert.pem").string()});
    ASSERT_EQ(made.status, 0) << made.err;
    // A one-request TLS server. Port 0 lets the system pick a free port, which is printed once the
    // socket is listening. The handler reports a POST before answering it with a valid ticket, so
    // a client that skipped verification would succeed and leave a trace. The process then ends,
    // which closes its stderr.
    const std::string server = R"(
import http.server, ssl, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        print("GOT-POST", file=sys.stderr, flush=True)
        body = b'{"ticket":"0123456789abcdef"}'
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
s = http.server.HTTPServer(("127.0.0.1", 0), H)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[1], sys.argv[2])
s.socket = ctx.wrap_socket(s.socket, server_side=True)
print(s.server_address[1], flush=True)
try:
    s.handle_request()
except Exception:
    pass
print("done", file=sys.stderr, flush=True)
)";
    SpawnOptions o;
    o.argv = {"/usr/bin/python3", "-c", server, (tmp / "cert.pem").string(),
              (tmp / "key.pem").string()};
    o.out = Stdio::Pipe;
    o.err = Stdio::Pipe;
    auto child = spawn(o);
    ASSERT_TRUE(child) << child.error().text;
    std::string port;
    char c;
    // Waits for the whole port line; by then the server is listening, so the client cannot connect
    // too early.
    while (::read(child->stdout_fd(), &c, 1) == 1 && c != '\n')
        port.push_back(c);
    ASSERT_FALSE(port.empty());

    // A client of its own, aimed at the local server but built with the sign-on settings, so their
    // certificate check is what gets tested.
    HttpClient client("https://127.0.0.1:" + port, signon_settings());
    auto r = request_ticket(client, std::string("at-") + kLeakMark);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ProtocolCode::Unavailable);
    std::string err;
    char buf[512];
    ssize_t n;
    // Reads until the server exits and its end of the pipe closes. Doing this before the wait
    // keeps a full pipe from blocking the server.
    while ((n = ::read(child->stderr_fd(), buf, sizeof buf)) > 0)
        err.append(buf, static_cast<size_t>(n));
    (void)child->wait();
    // Unavailable could also follow a completed request, so the missing marker is what shows that
    // the token never left the client.
    EXPECT_EQ(err.find("GOT-POST"), std::string::npos) << "no request got through: " << err;
}

TEST_F(SignOnTest, NoAnswerInTimeAndAStalledBody) {
    // The server takes the request and says nothing for longer than the 8 s
    // allowed until the headers.
    route_post("ticket", "/api/sso/ticket",
               {{"delay", 12}, {"json", {{"ticket", "0123456789abcdef"}}}});
    auto start = std::chrono::steady_clock::now();
    auto r = request_ticket(m_client, "at");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ProtocolCode::Unavailable);
    // The lower bound shows that the client really waited. The upper one is implied: after 12 s
    // the ticket would have arrived and the call would have succeeded.
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(8000));

    // A 200 whose chunked body never ends: its 8 s run out while reading.
    route_post(
        "session", "/api/sso/client-session",
        {{"headers", {{"Transfer-Encoding", "chunked"}, {"Content-Type", "application/json"}}},
         {"body", "5\r\n{\"use\r\n"}});
    // The clock starts anew, so the first call's 8 s do not count towards this one.
    start = std::chrono::steady_clock::now();
    auto s = exchange_ticket(m_client, "tk");
    ASSERT_FALSE(s);
    // BadReply and not Unavailable, because the success status had already arrived. The single
    // chunk holds the 5 bytes {"use and no closing zero-length chunk follows, so the body stays
    // incomplete.
    EXPECT_EQ(s.error(), ProtocolCode::BadReply);
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(8000));
}

} // namespace
} // namespace velto::signin
