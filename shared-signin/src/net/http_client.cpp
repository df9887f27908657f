/*
 * Carries sign-on calls to an origin: a JSON body goes out by HTTPS POST, and the reply becomes a
 * value or a ProtocolCode. The endpoint functions build a body with body_of, pass it to
 * HttpClient::post and hand the answer to read_json_response, except for logout, which ignores the
 * outcome. During post, libcurl's callbacks share one Transfer on the stack: header_cb records the
 * final status and may end the transfer early, write_cb collects the body, and progress_cb
 * enforces the time limits. A client reuses one curl handle, so its posts must run one at a time.
 */
#include "shared_signin/net/http_client.hpp"

#include <curl/curl.h>

#include <mutex>

#include "common/utf8.hpp"
#include "shared_signin/url/session_url.hpp"

namespace velto::signin {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr char kUserAgent[] = "VeltoDesktop-Signin/0.1.0";
constexpr std::chrono::milliseconds kConnectLimit{4000};
// From sending the request until its status and headers are in.
constexpr std::chrono::milliseconds kHeaderLimit{8000};
// Reading the body of a successful answer, counted from its headers.
constexpr std::chrono::milliseconds kBodyLimit{8000};
// Used when the sign-on settings cannot be applied.
constexpr std::chrono::milliseconds kFallbackLimit{30000};
// The panel name the platform's ticket endpoint expects from desktop apps.
constexpr char kPanel[] = "kuvo-desktop";
constexpr size_t kMinTicket = 16;

// Runs curl_global_init once per process; other threads building a client meanwhile wait in
// call_once until it has finished.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one transfer, shared with libcurl's callbacks.
struct Transfer {
    CURL* curl = nullptr;
    HttpSettings settings;
    Clock::time_point started;
    Clock::time_point headers_at;
    bool headers_done = false;
    long status = 0; // the final status, once its headers are complete
    bool read_body = true;
    long stopped_status = 0; // the transfer was stopped at the end of these headers
    bool header_timeout = false;
    bool body_timeout = false;
    std::string body;
};

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

// libcurl passes one header line per call, not NUL-terminated. A blank line closes a block: after
// a 100 the wait for headers goes on, while a 200 records the status and starts the body clock.
size_t header_cb(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    std::string_view line(data, len);
    if (line.starts_with("HTTP/")) {
        t->headers_done = false; // a new header block (after a 1xx)
    } else if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200) {
            t->status = status;
            t->headers_done = true;
            t->headers_at = Clock::now();
            if (!is_success(status) || !t->read_body) {
                // The body of a refusal is never read.
                t->stopped_status = status;
                // Zero differs from len, so libcurl aborts with an error; post recognises this
                // deliberate stop by stopped_status, not by the curl code.
                return 0;
            }
        }
    }
    return len;
}

// A body may arrive in several pieces, hence the append. Returning less than was given would abort
// the transfer.
size_t write_cb(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->body.append(data, size * n);
    return size * n;
}

// libcurl calls this during the transfer, about once a second when idle, so a limit can be overrun
// slightly. A non-zero return aborts. Only one clock applies at a time: from the start until the
// headers are done, then from the headers.
int progress_cb(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    auto now = Clock::now();
    if (!t->headers_done && now - t->started > t->settings.headers) {
        t->header_timeout = true;
        return 1;
    }
    if (t->headers_done && now - t->headers_at > t->settings.body) {
        t->body_timeout = true;
        return 1;
    }
    return 0;
}

// Applies the client-wide settings; false when one of them is refused.
bool apply_settings(CURL* c, const HttpSettings& s) {
    // The &= form does not short-circuit, so the remaining options are still applied after one is
    // refused.
    bool ok = true;
    if (!s.user_agent.empty())
        ok &= curl_easy_setopt(c, CURLOPT_USERAGENT, s.user_agent.c_str()) == CURLE_OK;
    if (s.connect.count() > 0)
        ok &= curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                               static_cast<long>(s.connect.count())) == CURLE_OK;
    ok &= curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(s.total.count())) == CURLE_OK;
    // Only https, no redirects (a followed redirect could carry the bearer token
    // to another host), certificates verified against the system's trust store.
    ok &= curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
    ok &= curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    ok &= curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    // Keeps libcurl from using signals for timeouts, which would affect the whole process when
    // several threads run.
    ok &= curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    return ok;
}

HttpSettings fallback_settings() {
    HttpSettings s;
    s.headers = kFallbackLimit;
    s.body = kFallbackLimit;
    s.total = kFallbackLimit;
    return s;
}

} // namespace

// Complete only in this file, which is why the client's move operations and destructor are
// defaulted below it.
struct HttpClient::Handle {
    CURL* curl = nullptr;
    ~Handle() {
        if (curl)
            curl_easy_cleanup(curl);
    }
};

HttpSettings signon_settings() {
    HttpSettings s;
    s.user_agent = kUserAgent;
    s.connect = kConnectLimit;
    s.headers = kHeaderLimit;
    s.body = kBodyLimit;
    // The headers and body limits are watched as the transfer goes; this only
    // backs them up.
    s.total = kHeaderLimit + kBodyLimit + std::chrono::milliseconds(1000);
    return s;
}

HttpClient::HttpClient(std::string origin, HttpSettings settings)
    : m_origin(std::move(origin)), m_settings(std::move(settings)),
      m_handle(std::make_unique<Handle>()) {
    // Must come before curl_easy_init, which would otherwise do the global set-up itself, outside
    // the once guard.
    global_init();
    m_handle->curl = curl_easy_init();
    if (m_handle->curl && !apply_settings(m_handle->curl, m_settings)) {
        m_configured = false;
        m_settings = fallback_settings();
    }
}

HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

HttpAnswer HttpClient::post(std::string_view path, std::string_view json_body,
                            std::optional<std::string_view> bearer, ReadBody read_body) {
    HttpAnswer answer;
    CURL* c = m_handle ? m_handle->curl : nullptr;
    // The handle is missing in a moved-from client or when curl_easy_init failed. Both cases, like
    // a bearer with control characters, return an untouched answer without sending anything.
    if (!c || (bearer && !is_header_safe(*bearer)))
        return answer;
    // Reset drops the previous request's options but keeps open connections.
    curl_easy_reset(c);
    apply_settings(c, m_settings);

    Transfer t;
    t.curl = c;
    t.settings = m_settings;
    t.read_body = read_body == ReadBody::Yes;
    std::string url = m_origin + std::string(path);
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json");
    // Without this, libcurl waits for "100 Continue" before bodies over 1 KiB.
    headers = curl_slist_append(headers, "Expect:");
    std::string auth;
    if (bearer) {
        auth = "Authorization: Bearer ";
        auth.append(*bearer);
        headers = curl_slist_append(headers, auth.c_str());
    }
    // From here the first failure skips the remaining options, and the request is not sent.
    bool ok = headers != nullptr;
    ok = ok && curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
    // The size has to be set before COPYPOSTFIELDS, which copies that many bytes at once;
    // json_body is a view and need not end in a NUL.
    ok = ok && curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                                static_cast<curl_off_t>(json_body.size())) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, json_body.data()) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, header_cb) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_HEADERDATA, &t) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_cb) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_WRITEDATA, &t) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress_cb) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    CURLcode rc = CURLE_FAILED_INIT;
    if (ok) {
        t.started = Clock::now();
        rc = curl_easy_perform(c);
    }
    // libcurl keeps only a pointer to the list, so it is freed after the transfer. The reset that
    // follows also clears the handle's pointers to it and to t, which ends with this call.
    curl_slist_free_all(headers);
    // The token must not outlive the request in the handle's copied options.
    curl_easy_reset(c);
    if (!ok)
        return answer;

    // Tested first because headers_done is also set on a deliberate stop, where rc is an error
    // although the server did answer.
    if (t.stopped_status != 0) {
        answer.answered = true;
        answer.status = t.stopped_status;
    } else if (t.headers_done) {
        answer.answered = true;
        answer.status = t.status;
        // A 200 whose body breaks off halfway still counts as answered, but incomplete, and
        // read_json_response turns it into BadReply.
        answer.body_complete = rc == CURLE_OK && !t.body_timeout;
        answer.body = std::move(t.body);
    }
    return answer;
}

HttpClient http_client(std::string origin) {
    return HttpClient(std::move(origin), signon_settings());
}

HttpClient http_client() {
    return http_client(web_origin());
}

// Rejects CR, LF and NUL among the control characters, so a token can neither start another header
// line nor be cut short by c_str(). Tab and bytes from 0x80 up pass; without the unsigned cast,
// the latter could be negative and fail the test.
bool is_header_safe(std::string_view token) {
    for (char ch : token) {
        auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return false;
    }
    return true;
}

// The status is judged before the body, because post does not read the body of a refusal. For
// example, 403 gives Rejected, 302 or 500 gives Unavailable, and 200 with malformed JSON gives
// BadReply.
SignOn<json> read_json_response(const HttpAnswer& answer) {
    if (!answer.answered)
        return std::unexpected(ProtocolCode::Unavailable);
    if (answer.status == 401 || answer.status == 403)
        return std::unexpected(ProtocolCode::Rejected);
    if (!is_success(answer.status))
        return std::unexpected(ProtocolCode::Unavailable);
    if (!answer.body_complete)
        return std::unexpected(ProtocolCode::BadReply);
    json j = json::parse(answer.body, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded())
        return std::unexpected(ProtocolCode::BadReply);
    return j;
}

namespace {

// A body that cannot be written (text that is not UTF-8) is a request that
// cannot be built.
std::optional<std::string>
body_of(std::initializer_list<std::pair<const char*, std::string_view>> strings,
        const json& extra = json::object()) {
    json j = extra;
    for (const auto& [key, value] : strings) {
        // dump() throws on text that is not UTF-8, so each value is checked first.
        if (!is_valid_utf8(value))
            return std::nullopt;
        j[key] = std::string(value);
    }
    return j.dump();
}

// The pointer refers into j and is valid only while j lives unchanged; callers copy the string
// before returning. A missing key, a non-string value and a non-object j all give null.
const std::string* string_member(const json& j, const char* key) {
    if (!j.is_object())
        return nullptr;
    auto it = j.find(key);
    if (it == j.end() || !it->is_string())
        return nullptr;
    return &it->get_ref<const std::string&>();
}

} // namespace

SignOn<std::string> request_ticket(HttpClient& client, std::string_view access_token) {
    if (!is_header_safe(access_token))
        return std::unexpected(ProtocolCode::Unavailable);
    // Dereferenced below without a check, since the constant panel name is ASCII and body_of
    // cannot refuse it.
    auto body = body_of({{"panel", kPanel}});
    auto j = read_json_response(client.post("/api/sso/ticket", *body, access_token));
    if (!j)
        return std::unexpected(j.error());
    const std::string* ticket = string_member(*j, "ticket");
    // The length is in bytes: 15 is refused, 16 is accepted.
    if (!ticket || ticket->size() < kMinTicket)
        return std::unexpected(ProtocolCode::BadReply);
    return *ticket;
}

// Expects a reply shaped like {"user":{"id":"u1"},"token":"a","refreshToken":"b"}. The id must not
// be empty, while the two tokens need only be present as strings.
SignOn<ClientSession> exchange_ticket(HttpClient& client, std::string_view ticket) {
    auto body = body_of({{"ticket", ticket}});
    if (!body)
        return std::unexpected(ProtocolCode::Unavailable);
    auto j = read_json_response(client.post("/api/sso/client-session", *body));
    if (!j)
        return std::unexpected(j.error());
    const std::string* id = nullptr;
    if (j->is_object())
        if (auto user = j->find("user"); user != j->end())
            id = string_member(*user, "id");
    if (!id || id->empty())
        return std::unexpected(ProtocolCode::BadReply);
    const std::string* token = string_member(*j, "token");
    if (!token)
        return std::unexpected(ProtocolCode::BadReply);
    const std::string* refresh = string_member(*j, "refreshToken");
    if (!refresh)
        return std::unexpected(ProtocolCode::BadReply);
    return ClientSession{*id, *token, *refresh};
}

SignOn<Tokens> refresh_tokens(HttpClient& client, std::string_view refresh_token) {
    auto body = body_of({{"refreshToken", refresh_token}});
    if (!body)
        return std::unexpected(ProtocolCode::Unavailable);
    auto j = read_json_response(client.post("/api/auth/refresh", *body));
    if (!j)
        return std::unexpected(j.error());
    const std::string* token = string_member(*j, "token");
    const std::string* refresh = string_member(*j, "refreshToken");
    // Both strings are required, so a reply with a new token but no refreshToken yields BadReply
    // rather than half a pair.
    if (!token || !refresh)
        return std::unexpected(ProtocolCode::BadReply);
    return Tokens{*token, *refresh};
}

// Best effort: the caller learns nothing of a failure, and text that is not UTF-8 sends no
// request. ReadBody::No ends the transfer at the headers even on success.
void send_logout(HttpClient& client, std::string_view refresh_token) {
    auto body = body_of({{"refreshToken", refresh_token}}, json{{"everywhere", true}});
    if (body)
        (void)client.post("/api/auth/logout", *body, std::nullopt, ReadBody::No);
}

} // namespace velto::signin
