// The basic URL parser and the URL serializer of the WHATWG URL Standard.
//
// The state machine runs over UTF-8 bytes rather than code points: every character the
// states look at is ASCII, and percent-encoding a code point is the same as encoding each
// of its UTF-8 bytes, so the result is the same while no text is decoded.

#include "url/url.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "common/ascii_text.hpp"
#include "common/utf8.hpp"
#include "url/messages.hpp"
#include "url/url_internal.hpp"

namespace velto::url {
namespace detail {
namespace {

// Turns URL text into a Url record and writes the record back out as text. parse() hands a fresh
// record to basic_parse(), which trims and cleans the input and runs a Parser over it; with a
// state override the same machine edits an existing record in place. The Parser's states share a
// pointer, the current byte and one buffer, and store each component in its serialized form as
// they finish it. The table built here decides which ASCII bytes get escaped. The Url accessors
// mostly join stored parts, so they rely on the parser having normalized them.
constexpr std::array<uint8_t, 128> make_encode_sets() {
    std::array<uint8_t, 128> t{};
    for (int c = 0; c < 128; ++c) {
        bool c0 = c < 0x20 || c > 0x7E;
        // The fragment set stands outside the chain below: it escapes '`' but not '#', while the
        // query set does the reverse. From the query set on, the path, userinfo and component sets
        // each contain the one before.
        bool fragment = c0 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        bool query = c0 || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        bool special_query = query || c == '\'';
        bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
        bool userinfo = path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                        (c >= '[' && c <= '^') || c == '|';
        bool component = userinfo || c == '$' || c == '%' || c == '&' || c == '+' || c == ',';
        // Each character gets one bit per set that contains it, so a lookup is a single AND. For
        // '\'' only kSpecialQuerySet is set (8); for '?' the path, userinfo and component bits
        // give 16 + 32 + 64 = 112.
        t[c] = static_cast<uint8_t>(
            (c0 ? kC0ControlSet : 0) | (fragment ? kFragmentSet : 0) | (query ? kQuerySet : 0) |
            (special_query ? kSpecialQuerySet : 0) | (path ? kPathSet : 0) |
            (userinfo ? kUserinfoSet : 0) | (component ? kComponentSet : 0));
    }
    return t;
}

// Covers ASCII only, so a byte must be tested against 0x80 before it is used as an index.
constexpr std::array<uint8_t, 128> kEncodeSets = make_encode_sets();

inline void append_encoded_byte(std::string& out, unsigned char c, uint8_t set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The range test has to come first, since it keeps the index inside the 128 entries. A space
    // becomes "%20": the high nibble 2 and the low nibble 0 pick the two digits.
    if (c >= 0x80 || (kEncodeSets[c] & set)) {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    } else {
        out += static_cast<char>(c);
    }
}

// Takes an int so that kEof can be passed in; -1 lies in neither range and yields false.
bool is_ascii_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(int c) {
    return c >= '0' && c <= '9';
}

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
// A drive letter counts only when it is a whole segment: "C|/x" and "C:" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
        return false;
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// The path set leaves '%' alone, so a dot written as "%2e" or "%2E" reaches these tests as typed
// and is treated like a plain one.
bool is_single_dot(std::string_view s) {
    return s == "." || equals_ascii_nocase(s, "%2e");
}
bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ascii_nocase(s, ".%2e") || equals_ascii_nocase(s, "%2e.") ||
           equals_ascii_nocase(s, "%2e%2e");
}

// The path of a non-opaque URL is kept serialized: each segment preceded by "/".
size_t segment_count(std::string_view path) {
    size_t n = 0;
    for (char c : path)
        n += c == '/';
    return n;
}
// Searching from index 1 skips the leading slash: for "/C:/a" the next slash is at 3, so two bytes
// from index 1 are returned, "C:".
std::string_view first_segment(std::string_view path) {
    if (path.empty())
        return {};
    size_t end = path.find('/', 1);
    return path.substr(1, end == std::string_view::npos ? path.npos : end - 1);
}

// Removes the last segment: "/a/b" becomes "/a" and "/a" becomes empty. A file path that is just a
// drive, "/C:", stays as it is, so ".." cannot climb above the drive. An empty path is left empty.
void shorten_path(Url& url) {
    if (url.scheme == "file" && segment_count(url.path) == 1 &&
        is_normalized_windows_drive_letter(first_segment(url.path)))
        return;
    size_t slash = url.path.rfind('/');
    if (slash != std::string::npos)
        url.path.erase(slash);
}

void append_segment(Url& url, std::string_view segment) {
    url.path += '/';
    url.path += segment;
}

bool is_c0_or_space(unsigned char c) {
    return c <= 0x20;
}
bool is_tab_or_newline(char c) {
    return c == '\t' || c == '\n' || c == '\r';
}

constexpr int kEof = -1;

// Outcome of one state step. The states return done only under an override, to stop early with
// success; an ordinary parse ends by running past the end of the input.
enum class Step { next, done, failure };

class Parser {
  public:
    // Under an override the record already has a scheme, so m_special must be taken from it here.
    // The input, the base and the record are held by view, pointer and reference, and must outlive
    // the parser.
    Parser(std::string_view input, const Url* base, Url& url, std::optional<State> override)
        : m_input(input), m_base(base), m_url(url), m_override(override),
          m_state(override.value_or(State::scheme_start)),
          m_special(is_special_scheme(url.scheme)) {}

    // Feeds one byte per step, then one final step with kEof so that states can flush what they
    // hold. A state that wants the next state to see the same byte decrements the pointer, which
    // the loop then increments again. This works at the end too: a decrement at kEof leaves the
    // pointer below size, so the new state also gets kEof.
    bool run() {
        const auto size = static_cast<ptrdiff_t>(m_input.size());
        for (m_pointer = 0;; ++m_pointer) {
            // The cast to unsigned char keeps byte 0xFF at 255, distinct from kEof (-1).
            m_c = m_pointer < size ? static_cast<unsigned char>(m_input[m_pointer]) : kEof;
            Step step = run_state();
            if (step == Step::failure)
                return false;
            if (step == Step::done)
                return true;
            if (m_pointer >= size)
                return true;
        }
    }

  private:
    // Whether the URL's scheme is special, kept current by set_scheme() since the states
    // ask for every byte.
    bool special() const { return m_special; }
    // Every scheme change has to go through here; writing m_url.scheme directly would leave
    // m_special stale.
    template <class S> void set_scheme(S&& scheme) {
        m_url.scheme = std::forward<S>(scheme);
        m_special = is_special_scheme(m_url.scheme);
    }
    std::string_view remaining() const {
        // At kEof the pointer equals the size, so start is one past it; the check avoids the
        // exception substr() throws there.
        auto start = static_cast<size_t>(m_pointer + 1);
        return start <= m_input.size() ? m_input.substr(start) : std::string_view{};
    }
    // The input from the current code point to the end.
    std::string_view from_pointer() const {
        auto start = static_cast<size_t>(m_pointer);
        return start <= m_input.size() ? m_input.substr(start) : std::string_view{};
    }
    bool has_override() const { return m_override.has_value(); }
    bool is_end_of_authority() const {
        // A backslash ends the authority only for special schemes; elsewhere it is ordinary host
        // or userinfo text.
        return m_c == kEof || m_c == '/' || m_c == '?' || m_c == '#' || (special() && m_c == '\\');
    }
    bool is_slash() const { return m_c == '/' || (special() && m_c == '\\'); }

    // The states below take runs of ordinary bytes at once rather than byte by byte:
    // run_end() finds the first byte from the pointer on that the state must look at,
    // take_run() returns the bytes before it and leaves the pointer on the last of them.
    template <class Stop> size_t run_end(Stop stop) const {
        auto i = static_cast<size_t>(m_pointer);
        while (i < m_input.size() && !stop(static_cast<unsigned char>(m_input[i])))
            ++i;
        return i;
    }
    // The run must hold at least one byte. With an empty run the pointer moves back one, the loop
    // moves it forward again, and the same byte would be read forever. So each state must handle
    // its stop bytes before it asks for a run.
    std::string_view take_run(size_t end) {
        auto start = static_cast<size_t>(m_pointer);
        m_pointer = static_cast<ptrdiff_t>(end) - 1;
        return m_input.substr(start, end - start);
    }
    // Byte-only twin of is_end_of_authority(). The two must list the same bytes: one that stops a
    // run here but is not handled there would produce an empty run.
    bool ends_authority(unsigned char c) const {
        return c == '/' || c == '?' || c == '#' || (special() && c == '\\');
    }

    Step run_state() {
        switch (m_state) {
        case State::scheme_start:
            if (is_ascii_alpha(m_c)) {
                m_buffer += ascii_lower(static_cast<char>(m_c));
                m_state = State::scheme;
            } else if (!has_override()) {
                m_state = State::no_scheme;
                // Steps back so that no_scheme looks at this same byte. For empty input this gives
                // -1, which the loop turns into 0, and no_scheme sees kEof.
                --m_pointer;
            } else {
                return Step::failure;
            }
            return Step::next;

        case State::scheme:
            if (m_c != kEof && (is_ascii_alpha(m_c) || is_ascii_digit(m_c) || m_c == '+' ||
                                m_c == '-' || m_c == '.')) {
                m_buffer += ascii_lower(static_cast<char>(m_c));
            } else if (m_c == ':') {
                if (has_override()) {
                    // An override may not move a URL between special and non-special schemes.
                    // Refusals in this block return done rather than failure, so the record stays
                    // unchanged and the caller sees success.
                    bool buffer_special = is_special_scheme(m_buffer);
                    if (special() != buffer_special)
                        return Step::done;
                    // A file URL has no place for credentials or a port, so a record that has
                    // either keeps its scheme.
                    if ((!m_url.username.empty() || !m_url.password.empty() || m_url.port) &&
                        m_buffer == "file")
                        return Step::done;
                    if (m_url.scheme == "file" && m_url.host && m_url.host->empty())
                        return Step::done;
                }
                set_scheme(std::move(m_buffer));
                // A moved-from string has an unspecified value, and the later states need an empty
                // buffer.
                m_buffer.clear();
                if (has_override()) {
                    // The port may have become the default of the new scheme: a record with port
                    // 443 that changes from http to https loses it, which keeps the rule that a
                    // stored port is never the default.
                    if (m_url.port && m_url.port == default_port(m_url.scheme))
                        m_url.port.reset();
                    return Step::done;
                }
                if (m_url.scheme == "file") {
                    m_state = State::file;
                } else if (special() && m_base && m_base->scheme == m_url.scheme) {
                    m_state = State::special_relative_or_authority;
                } else if (special()) {
                    m_state = State::special_authority_slashes;
                } else if (remaining().starts_with('/')) {
                    m_state = State::path_or_authority;
                    ++m_pointer;
                } else {
                    m_url.path.clear();
                    m_url.opaque_path = true;
                    m_state = State::opaque_path;
                }
            } else if (!has_override()) {
                m_buffer.clear();
                m_state = State::no_scheme;
                // The text had no scheme after all, so it is read again from the start; the loop
                // turns -1 into 0. For "img/x.png" the slash ends the attempt, and "img" is then
                // read as part of a relative path.
                m_pointer = -1;
            } else {
                return Step::failure;
            }
            return Step::next;

        case State::no_scheme:
            // Without a base a relative reference cannot be resolved. A base with an opaque path,
            // such as "mailto:x", accepts nothing but a fragment.
            if (!m_base || (m_base->opaque_path && m_c != '#'))
                return Step::failure;
            if (m_base->opaque_path && m_c == '#') {
                set_scheme(m_base->scheme);
                m_url.path = m_base->path;
                m_url.opaque_path = true;
                m_url.query = m_base->query;
                m_url.fragment.emplace();
                m_state = State::fragment;
            } else if (m_base->scheme != "file") {
                m_state = State::relative;
                // The byte belongs to the relative reference itself, so the next state has to see
                // it again.
                --m_pointer;
            } else {
                m_state = State::file;
                --m_pointer;
            }
            return Step::next;

        case State::special_relative_or_authority:
            // "http:" followed by two slashes starts a new authority even though the base has the
            // same scheme; "http:x" is resolved against the base.
            if (m_c == '/' && remaining().starts_with('/')) {
                m_state = State::special_authority_ignore_slashes;
                ++m_pointer;
            } else {
                m_state = State::relative;
                --m_pointer;
            }
            return Step::next;

        case State::path_or_authority:
            if (m_c == '/') {
                m_state = State::authority;
            } else {
                m_state = State::path;
                --m_pointer;
            }
            return Step::next;

        case State::relative:
            set_scheme(m_base->scheme);
            if (m_c == '/' || (special() && m_c == '\\')) {
                m_state = State::relative_slash;
            } else {
                // Start from the base and replace from the first component the input gives. Empty
                // input keeps the base's path and query, but its fragment is not copied.
                m_url.username = m_base->username;
                m_url.password = m_base->password;
                m_url.host = m_base->host;
                m_url.port = m_base->port;
                m_url.path = m_base->path;
                m_url.query = m_base->query;
                if (m_c == '?') {
                    // emplace() replaces the copied query with an empty one, so "?" alone yields a
                    // present but empty query.
                    m_url.query.emplace();
                    m_state = State::query;
                } else if (m_c == '#') {
                    m_url.fragment.emplace();
                    m_state = State::fragment;
                } else if (m_c != kEof) {
                    // A new path drops the base's query and the base's last segment: "c" against
                    // "/a/b" gives "/a/c".
                    m_url.query.reset();
                    shorten_path(m_url);
                    m_state = State::path;
                    --m_pointer;
                }
            }
            return Step::next;

        case State::relative_slash:
            if (special() && (m_c == '/' || m_c == '\\')) {
                m_state = State::special_authority_ignore_slashes;
            } else if (m_c == '/') {
                m_state = State::authority;
            } else {
                // A single leading slash keeps the base's authority but not its path, which the
                // path state builds from nothing.
                m_url.username = m_base->username;
                m_url.password = m_base->password;
                m_url.host = m_base->host;
                m_url.port = m_base->port;
                m_state = State::path;
                --m_pointer;
            }
            return Step::next;

        case State::special_authority_slashes:
            m_state = State::special_authority_ignore_slashes;
            // Both slashes are consumed when present. Otherwise the byte is looked at again, so
            // "http:example.com" without a same-scheme base still reaches the authority.
            if (m_c == '/' && remaining().starts_with('/'))
                ++m_pointer;
            else
                --m_pointer;
            return Step::next;

        case State::special_authority_ignore_slashes:
            // Extra slashes and backslashes are skipped in any number before the authority begins.
            if (m_c != '/' && m_c != '\\') {
                m_state = State::authority;
                --m_pointer;
            }
            return Step::next;

        case State::authority:
            if (m_c == '@') {
                // An earlier '@' turned out to be part of the credentials, so it is put back in
                // escaped form. In "a@b@h" the username is first "a", then grows by "%40b". The
                // '%' is not in the userinfo set and is not escaped twice.
                if (m_at_sign_seen)
                    m_buffer.insert(0, "%40");
                m_at_sign_seen = true;
                for (char ch : m_buffer) {
                    // Only the first ':' separates username from password; later ones are escaped
                    // into the password. The flag outlives this loop, so text between two '@'
                    // signs continues the password once it has begun.
                    if (ch == ':' && !m_password_token_seen) {
                        m_password_token_seen = true;
                        continue;
                    }
                    append_encoded_byte(m_password_token_seen ? m_url.password : m_url.username,
                                        static_cast<unsigned char>(ch), kUserinfoSet);
                }
                m_buffer.clear();
            } else if (is_end_of_authority()) {
                if (m_at_sign_seen && m_buffer.empty())
                    return Step::failure;
                m_pointer -= static_cast<ptrdiff_t>(m_buffer.size()) + 1;
                m_buffer.clear();
                m_state = State::host;
            } else {
                m_buffer += take_run(
                    run_end([this](unsigned char c) { return c == '@' || ends_authority(c); }));
            }
            return Step::next;

        case State::host:
        case State::hostname:
            // File hosts have their own rules for an empty host and "localhost", so an override on
            // a file URL is sent there.
            if (has_override() && m_url.scheme == "file") {
                --m_pointer;
                // Inside brackets a ':' belongs to an IPv6 address; only one outside them
                // introduces a port.
                m_state = State::file_host;
            } else if (m_c == ':' && !m_inside_brackets) {
                if (m_buffer.empty())
                    return Step::failure;
                // A caller that sets only the hostname may not bring a port along.
                if (m_override == State::hostname)
                    return Step::failure;
                auto host = parse_host(m_buffer, !special());
                if (!host)
                    return Step::failure;
                m_url.host = std::move(*host);
                m_buffer.clear();
                m_state = State::port;
            } else if (is_end_of_authority()) {
                --m_pointer;
                if (special() && m_buffer.empty())
                    return Step::failure;
                // Clearing the host would leave credentials or a port with nothing to belong to.
                if (has_override() && m_buffer.empty() &&
                    (!m_url.username.empty() || !m_url.password.empty() || m_url.port))
                    return Step::failure;
                auto host = parse_host(m_buffer, !special());
                if (!host)
                    return Step::failure;
                m_url.host = std::move(*host);
                m_buffer.clear();
                m_state = State::path_start;
                if (has_override())
                    return Step::done;
            } else {
                if (m_c == '[')
                    m_inside_brackets = true;
                if (m_c == ']')
                    m_inside_brackets = false;
                // These three are stop bytes of the run below, so they are appended singly to make
                // the pointer advance.
                if (m_c == '[' || m_c == ']' || m_c == ':')
                    m_buffer += static_cast<char>(m_c);
                else
                    m_buffer += take_run(run_end([this](unsigned char c) {
                        return c == ':' || c == '[' || c == ']' || ends_authority(c);
                    }));
            }
            return Step::next;

        case State::port:
            // The port digits are only collected here; their value is checked when the port ends.
            if (is_ascii_digit(m_c)) {
                // With an override any other byte ends the number, so "8080abc" sets 8080; in an
                // ordinary parse it is a failure.
                m_buffer += static_cast<char>(m_c);
            } else if (is_end_of_authority() || has_override()) {
                if (!m_buffer.empty()) {
                    uint32_t port = 0;
                    for (char d : m_buffer) {
                        port = port * 10 + static_cast<uint32_t>(d - '0');
                        // Checking after each digit keeps the value at 655359 or less before the
                        // test, so no length of digits can overflow it. Leading zeros are
                        // accepted: "0080" is 80.
                        if (port > 65535)
                            return Step::failure;
                    }
                    if (default_port(m_url.scheme) == port)
                        m_url.port.reset();
                    else
                        m_url.port = static_cast<uint16_t>(port);
                    m_buffer.clear();
                    if (has_override())
                        return Step::done;
                }
                if (has_override())
                    return Step::failure;
                m_state = State::path_start;
                --m_pointer;
            } else {
                return Step::failure;
            }
            return Step::next;

        case State::file:
            set_scheme("file");
            m_url.host.emplace();
            if (m_c == '/' || m_c == '\\') {
                m_state = State::file_slash;
            } else if (m_base && m_base->scheme == "file") {
                m_url.host = m_base->host;
                m_url.path = m_base->path;
                m_url.query = m_base->query;
                if (m_c == '?') {
                    m_url.query.emplace();
                    m_state = State::query;
                } else if (m_c == '#') {
                    m_url.fragment.emplace();
                    m_state = State::fragment;
                } else if (m_c != kEof) {
                    m_url.query.reset();
                    // If the input brings its own drive letter, as "C|/x" does, nothing of the
                    // base's path may remain; otherwise only the last segment is dropped.
                    if (!starts_with_windows_drive_letter(from_pointer()))
                        shorten_path(m_url);
                    else
                        m_url.path.clear();
                    m_state = State::path;
                    --m_pointer;
                }
            } else {
                m_state = State::path;
                --m_pointer;
            }
            return Step::next;

        case State::file_slash:
            if (m_c == '/' || m_c == '\\') {
                m_state = State::file_host;
            } else {
                if (m_base && m_base->scheme == "file") {
                    m_url.host = m_base->host;
                    if (!starts_with_windows_drive_letter(from_pointer()) &&
                        is_normalized_windows_drive_letter(first_segment(m_base->path)))
                        append_segment(m_url, first_segment(m_base->path));
                }
                m_state = State::path;
                --m_pointer;
            }
            return Step::next;

        case State::file_host:
            if (m_c == kEof || m_c == '/' || m_c == '\\' || m_c == '?' || m_c == '#') {
                --m_pointer;
                if (!has_override() && is_windows_drive_letter(m_buffer)) {
                    // The buffer stays: the path state takes it as the first segment.
                    m_state = State::path;
                } else if (m_buffer.empty()) {
                    m_url.host.emplace();
                    if (has_override())
                        return Step::done;
                    m_state = State::path_start;
                } else {
                    auto host = parse_host(m_buffer, !special());
                    if (!host)
                        return Step::failure;
                    if (*host == "localhost")
                        host->clear();
                    m_url.host = std::move(*host);
                    if (has_override())
                        return Step::done;
                    m_buffer.clear();
                    m_state = State::path_start;
                }
            } else {
                m_buffer += take_run(run_end(
                    [](unsigned char c) { return c == '/' || c == '\\' || c == '?' || c == '#'; }));
            }
            return Step::next;

        case State::path_start:
            if (special()) {
                m_state = State::path;
                if (m_c != '/' && m_c != '\\')
                    --m_pointer;
            } else if (!has_override() && m_c == '?') {
                m_url.query.emplace();
                m_state = State::query;
            } else if (!has_override() && m_c == '#') {
                m_url.fragment.emplace();
                m_state = State::fragment;
            } else if (m_c != kEof) {
                m_state = State::path;
                if (m_c != '/')
                    --m_pointer;
            } else if (has_override() && !m_url.host) {
                append_segment(m_url, "");
            }
            return Step::next;

        case State::path:
            // Under an override '?' and '#' are path data and get escaped, because both are
            // outside the delimiters and only '?' and '#' in the path set are encoded.
            if (m_c == kEof || is_slash() || (!has_override() && (m_c == '?' || m_c == '#'))) {
                bool slash = is_slash();
                if (is_double_dot(m_buffer)) {
                    // A ".." that ends the path still leaves a trailing slash: "/a/b/.." becomes
                    // "/a" and then "/a/". When a slash follows, the next segment supplies its
                    // own.
                    shorten_path(m_url);
                    if (!slash)
                        append_segment(m_url, "");
                } else if (is_single_dot(m_buffer)) {
                    if (!slash)
                        append_segment(m_url, "");
                } else {
                    // Only the first segment of a file path can be a drive; "C|" is stored as
                    // "C:". The '|' is still readable here because the path set does not escape
                    // it.
                    if (m_url.scheme == "file" && m_url.path.empty() &&
                        is_windows_drive_letter(m_buffer))
                        m_buffer[1] = ':';
                    append_segment(m_url, m_buffer);
                }
                m_buffer.clear();
                if (m_c == '?') {
                    m_url.query.emplace();
                    m_state = State::query;
                } else if (m_c == '#') {
                    m_url.fragment.emplace();
                    m_state = State::fragment;
                }
            } else {
                // Segments are escaped while they are buffered, so the buffer is appended to the
                // path without further encoding.
                append_percent_encoded(m_buffer, take_run(run_end([this](unsigned char c) {
                                           return c == '/' || (special() && c == '\\') ||
                                                  (!has_override() && (c == '?' || c == '#'));
                                       })),
                                       kPathSet);
            }
            return Step::next;

        case State::opaque_path:
            if (m_c == '?') {
                m_url.query.emplace();
                m_state = State::query;
            } else if (m_c == '#') {
                m_url.fragment.emplace();
                m_state = State::fragment;
            } else if (m_c == ' ') {
                // A space right before the query or fragment is encoded, so that a later
                // removal of the query or fragment cannot leave a trailing space.
                std::string_view rest = remaining();
                if (rest.starts_with('?') || rest.starts_with('#'))
                    m_url.path += "%20";
                else
                    m_url.path += ' ';
            } else if (m_c != kEof) {
                append_percent_encoded(m_url.path, take_run(run_end([](unsigned char c) {
                                           return c == '?' || c == '#' || c == ' ';
                                       })),
                                       kC0ControlSet);
            }
            return Step::next;

        case State::query:
            if ((!has_override() && m_c == '#') || m_c == kEof) {
                if (!m_url.query)
                    m_url.query.emplace();
                // The query is buffered raw and escaped once at its end. For special schemes the
                // apostrophe is escaped too: "a'b" becomes "a%27b" under https and stays as typed
                // under "foo".
                append_percent_encoded(*m_url.query, m_buffer,
                                       special() ? kSpecialQuerySet : kQuerySet);
                m_buffer.clear();
                if (m_c == '#') {
                    m_url.fragment.emplace();
                    m_state = State::fragment;
                }
            } else {
                // With an override '#' does not end the query; it is taken as data and stored as
                // "%23".
                bool override = has_override();
                m_buffer += take_run(
                    run_end([override](unsigned char c) { return !override && c == '#'; }));
            }
            return Step::next;

        case State::fragment:
            if (m_c != kEof) {
                if (!m_url.fragment)
                    m_url.fragment.emplace();
                // Nothing ends a fragment, so the rest of the input is taken in one run, including
                // further '#' characters, which the fragment set leaves alone.
                append_percent_encoded(*m_url.fragment, take_run(m_input.size()), kFragmentSet);
            }
            return Step::next;
        }
        // Every case above returns, so this is reached only with a value outside the enum.
        return Step::failure;
    }

    std::string_view m_input;
    const Url* m_base;
    Url& m_url;
    std::optional<State> m_override;
    State m_state;
    // Signed because states may step back to -1 before the first byte.
    ptrdiff_t m_pointer = 0;
    int m_c = kEof;
    // Holds in turn the scheme, the authority, the host, the port digits, a path segment or the
    // query. A state that hands over must clear it, unless the next state is meant to read it.
    std::string m_buffer;
    bool m_at_sign_seen = false;
    bool m_inside_brackets = false;
    bool m_password_token_seen = false;
    bool m_special;
};

} // namespace

// Copies unescaped stretches in one piece. For "a b" it appends "a", then "%20", and the call
// after the loop adds "b". `bytes` must not view into `out`, since appending can move its storage.
void append_percent_encoded(std::string& out, std::string_view bytes, uint8_t set) {
    size_t plain = 0; // start of the bytes not yet appended
    for (size_t i = 0; i < bytes.size(); ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x80 || (kEncodeSets[c] & set)) {
            out.append(bytes, plain, i - plain);
            append_encoded_byte(out, c, set);
            plain = i + 1;
        }
    }
    out.append(bytes, plain);
}

bool is_special_scheme(std::string_view scheme) {
    return scheme == "https" || scheme == "http" || scheme == "wss" || scheme == "ws" ||
           scheme == "ftp" || scheme == "file";
}

// "file" is special but has no default port, so special does not imply a value here.
std::optional<uint16_t> default_port(std::string_view scheme) {
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

bool basic_parse(std::string_view input, const Url* base, Url& url,
                 std::optional<State> state_override) {
    // Only a full parse trims the ends; with an override, leading and trailing spaces are part of
    // the value being set.
    if (!state_override) {
        while (!input.empty() && is_c0_or_space(static_cast<unsigned char>(input.front())))
            input.remove_prefix(1);
        while (!input.empty() && is_c0_or_space(static_cast<unsigned char>(input.back())))
            input.remove_suffix(1);
    }
    // Tabs and newlines are dropped anywhere; copy only when there is one.
    std::string cleaned;
    bool has_tab_or_newline = false;
    bool ascii = true;
    for (char c : input) {
        has_tab_or_newline = has_tab_or_newline || is_tab_or_newline(c);
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    if (has_tab_or_newline) {
        cleaned.reserve(input.size());
        for (char c : input)
            if (!is_tab_or_newline(c))
                cleaned += c;
        input = cleaned;
    }
    std::string repaired;
    // Pure ASCII is always valid UTF-8, so the validity check is run only when a high byte was
    // seen.
    if (!ascii && !is_valid_utf8(input)) {
        repaired = lossy_utf8(input);
        input = repaired;
    }
    return Parser(input, base, url, state_override).run();
}

} // namespace detail

bool Url::is_special() const {
    return detail::is_special_scheme(scheme);
}

std::string Url::href() const {
    std::string out;
    out.reserve(scheme.size() + (host ? host->size() : 0) + path.size() +
                (query ? query->size() + 1 : 0) + (fragment ? fragment->size() + 1 : 0) + 16);
    out += scheme;
    out += ':';
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) {
                out += ':';
                out += password;
            }
            out += '@';
        }
        out += *host;
        if (port) {
            out += ':';
            out += std::to_string(*port);
        }
    } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
        // A path starting with an empty segment would read as an authority.
        out += "/.";
    }
    out += path;
    if (query) {
        out += '?';
        out += *query;
    }
    if (fragment) {
        out += '#';
        out += *fragment;
    }
    return out;
}

std::string Url::origin() const {
    // A blob URL carries another URL in its path and takes that URL's origin. Only http and https
    // are accepted inside, so the recursion goes one level deep.
    if (scheme == "blob") {
        auto inner = parse(pathname());
        if (inner && (inner->scheme == "http" || inner->scheme == "https"))
            return inner->origin();
        return "null";
    }
    if (!is_special() || scheme == "file")
        return "null";
    // Credentials are left out. A default port was already dropped by the parser, so both
    // spellings give one origin string.
    std::string out = scheme + "://" + host.value_or("");
    if (port) {
        out += ':';
        out += std::to_string(*port);
    }
    return out;
}

std::string Url::protocol() const {
    return scheme + ":";
}
std::string Url::hostname() const {
    return host.value_or("");
}
std::string Url::host_and_port() const {
    if (!host)
        return "";
    if (!port)
        return *host;
    return *host + ":" + std::to_string(*port);
}
std::string Url::port_text() const {
    return port ? std::to_string(*port) : std::string();
}
std::string Url::pathname() const {
    return path;
}
// Unlike href(), this does not tell an empty query from a missing one; both give "". hash() treats
// the fragment alike.
std::string Url::search() const {
    return (query && !query->empty()) ? "?" + *query : std::string();
}
std::string Url::hash() const {
    return (fragment && !fragment->empty()) ? "#" + *fragment : std::string();
}

// On failure the partly filled record is discarded and only the error text is returned. `base` is
// only read, and may be null for absolute input.
Result<Url> parse(std::string_view input, const Url* base) {
    Url url;
    if (!detail::basic_parse(input, base, url, std::nullopt))
        return fail(messages::invalid_url());
    return url;
}

} // namespace velto::url
