#pragma once
// The sign-on client: blocking HTTPS requests to the platform's sign-on endpoints.
// Redirects are never followed, certificates are always verified, and no token
// ever reaches a diagnostic.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velto::signin {

// Why a sign-on request gave no result. The numbers are the protocol's own.
enum class ProtocolCode : uint8_t {
    Rejected = 0,    // status 401 or 403
    Unavailable = 1, // not built or not sent, no status in time, any other non-2xx
    BadReply = 2,    // a 2xx whose body is late, unreadable, not JSON, or lacks a member
};

template <class T> using SignOn = std::expected<T, ProtocolCode>;

struct HttpSettings {
    std::string user_agent;               // empty: the library's own
    std::chrono::milliseconds connect{0}; // 0: the library's own
    std::chrono::milliseconds headers{0}; // from sending until status and headers
    std::chrono::milliseconds body{0};    // reading a successful answer's body
    std::chrono::milliseconds total{0};   // the whole request, whatever happens
};

// "VeltoDesktop-Signin/0.1.0", 4 s to connect, 8 s to the headers, 8 s more for
// the body.
HttpSettings signon_settings();

// What came back for one request.
struct HttpAnswer {
    bool answered = false; // a final status and its headers arrived in time
    long status = 0;
    bool body_complete = false; // the whole body of a 2xx arrived within its limit
    std::string body;
};

enum class ReadBody { Yes, No };

class HttpClient {
  public:
    HttpClient(std::string origin, HttpSettings settings);
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    const std::string& origin() const { return m_origin; }
    const HttpSettings& settings() const { return m_settings; }
    // False when the sign-on settings could not be applied and the library's
    // defaults with a 30 s limit are used instead.
    bool configured() const { return m_configured; }

    // POSTs `json_body` (Content-Type application/json) to origin + path, with
    // "Authorization: Bearer <bearer>" when given. A non-2xx answer is not read
    // beyond its headers, nor any answer with ReadBody::No. A bearer holding a
    // control character other than tab sends nothing (the header could be split).
    HttpAnswer post(std::string_view path, std::string_view json_body,
                    std::optional<std::string_view> bearer = std::nullopt,
                    ReadBody read_body = ReadBody::Yes);

  private:
    struct Handle;
    std::string m_origin;
    HttpSettings m_settings;
    bool m_configured = true;
    std::unique_ptr<Handle> m_handle;
};

// The client for the platform's web origin (or `origin`) with signon_settings().
HttpClient http_client();
HttpClient http_client(std::string origin);

// Whether `token` can stand in a header value: no control character but tab.
bool is_header_safe(std::string_view token);

// 401/403: Rejected; other non-2xx or no answer: Unavailable; a 2xx whose body is
// incomplete or not exactly one JSON value (white space may follow): BadReply.
SignOn<nlohmann::json> read_json_response(const HttpAnswer& answer);

struct ClientSession {
    std::string user_id;
    std::string access_token;
    std::string refresh_token;
};

struct Tokens {
    std::string access_token;
    std::string refresh_token;
};

// POST /api/sso/ticket with the bearer token exactly as given and
// {"panel":"kuvo-desktop"}; the answer's "ticket" must be a string of at least
// 16 bytes.
SignOn<std::string> request_ticket(HttpClient& client, std::string_view access_token);

// POST /api/sso/client-session {"ticket":…}; needs user.id (a non-empty string),
// token and refreshToken (strings, may be empty).
SignOn<ClientSession> exchange_ticket(HttpClient& client, std::string_view ticket);

// POST /api/auth/refresh {"refreshToken":…}; needs token and refreshToken (strings).
SignOn<Tokens> refresh_tokens(HttpClient& client, std::string_view refresh_token);

// POST /api/auth/logout {"everywhere":true,"refreshToken":…}; the answer is not
// read and a failure is not reported.
void send_logout(HttpClient& client, std::string_view refresh_token);

} // namespace velto::signin
