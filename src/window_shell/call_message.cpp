#include "window_shell/call_message.hpp"

#include <charconv>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/base64.hpp"

namespace velto::ws {
namespace {

using nlohmann::json;

// Largest integer a page's Number holds exactly (2^53 - 1).
constexpr uint64_t kMaxSafeInteger = 9007199254740991ULL;

// String values of at least this many bytes are taken out of the text before
// the JSON reader sees it (see parse_json): a download piece is a few MB of
// base64 in one string, which the reader would otherwise go through byte by
// byte. Shorter strings are not worth the extra step.
constexpr size_t kLongText = 4096;

// A string value that parse_json reads itself: its place among the text's
// string literals (keys included) and its characters, without the quotes.
struct LongText {
    size_t ordinal = 0;
    size_t begin = 0;
    size_t size = 0;
};

struct Scan {
    bool too_deep = false;
    std::vector<LongText> long_texts;
};

enum class Collect { depth_only, long_texts };

// The index of the quote that ends the string literal whose characters begin
// at `at`, or npos when the text ends first; a backslash takes the next byte
// with it. `escaped` is set when the literal holds a backslash.
size_t string_end(std::string_view text, size_t at, bool& escaped) {
    while (at < text.size()) {
        const char* from = text.data() + at;
        const size_t left = text.size() - at;
        const auto* quote = static_cast<const char*>(std::memchr(from, '"', left));
        const size_t span = quote ? size_t(quote - from) : left;
        const auto* backslash = static_cast<const char*>(std::memchr(from, '\\', span));
        if (!backslash)
            return quote ? at + span : std::string_view::npos;
        escaped = true;
        at = size_t(backslash - text.data()) + 2;
    }
    return std::string_view::npos;
}

// True when every byte is printable ASCII or DEL (0x20 to 0x7f): a literal of
// such bytes without a backslash stands for exactly its bytes. Eight bytes at a
// time: a byte below 0x20 borrows in (w - 0x20...) and sets its top bit there
// while its own top bit is clear; the first such byte is always caught, which
// is all that matters here.
bool printable_ascii(std::string_view s) {
    constexpr uint64_t kTop = 0x8080808080808080ULL;
    constexpr uint64_t kSpaces = 0x2020202020202020ULL;
    uint64_t bad = 0;
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, sizeof w);
        bad |= (w | ((w - kSpaces) & ~w)) & kTop;
    }
    for (; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        bad |= c < 0x20 || c >= 0x80;
    }
    return bad == 0;
}

// True when the first byte after JSON white space at `at` is ':' (the literal
// before it is a key).
bool key_follows(std::string_view text, size_t at) {
    while (at < text.size() &&
           (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
        ++at;
    return at < text.size() && text[at] == ':';
}

// One pass over `text`: the nesting of arrays and objects outside string
// literals (the scan ends once it passes `limit`) and, when asked, the long
// string values that parse_json takes out.
Scan scan_json(std::string_view text, int limit, Collect collect) {
    Scan scan;
    int depth = 0;
    size_t ordinal = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            bool escaped = false;
            const size_t end = string_end(text, i + 1, escaped);
            if (end == std::string_view::npos)
                break;
            const size_t size = end - i - 1;
            if (collect == Collect::long_texts && size >= kLongText && !escaped &&
                printable_ascii(text.substr(i + 1, size)) && !key_follows(text, end + 1))
                scan.long_texts.push_back({ordinal, i + 1, size});
            ++ordinal;
            i = end;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                scan.too_deep = true;
                break;
            }
        } else if (c == ']' || c == '}')
            --depth;
    }
    return scan;
}

// The caller has checked the nesting depth. The long string values are cut out
// of the text (each leaves its empty literal "") and put back, in text order,
// as the reader meets them: that gives the same value as reading the whole
// text, since their bytes are taken as they stand (printable ASCII, no
// escapes), and the same verdict, since an empty literal is valid wherever the
// long one was.
std::optional<json> parse_json(std::string_view text, const std::vector<LongText>& long_texts) {
    json value;
    if (long_texts.empty()) {
        value = json::parse(text, nullptr, /*allow_exceptions=*/false);
    } else {
        std::string rest;
        size_t taken = 0;
        for (const LongText& t : long_texts)
            taken += t.size;
        rest.reserve(text.size() - taken);
        size_t at = 0;
        for (const LongText& t : long_texts) {
            rest.append(text.substr(at, t.begin - at));
            at = t.begin + t.size;
        }
        rest.append(text.substr(at));
        size_t ordinal = 0;
        size_t next = 0;
        auto put_back = [&](int, json::parse_event_t event, json& parsed) {
            const bool literal = event == json::parse_event_t::key ||
                                 (event == json::parse_event_t::value && parsed.is_string());
            if (!literal)
                return true;
            if (next < long_texts.size() && long_texts[next].ordinal == ordinal) {
                if (event == json::parse_event_t::value)
                    parsed =
                        std::string(text.substr(long_texts[next].begin, long_texts[next].size));
                ++next;
            }
            ++ordinal;
            return true;
        };
        value = json::parse(rest, put_back, /*allow_exceptions=*/false);
    }
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

} // namespace

bool json_too_deep(std::string_view text, int limit) {
    return scan_json(text, limit, Collect::depth_only).too_deep;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    volatile unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

Result<Envelope> parse_envelope(std::string_view text) {
    size_t first = text.find('\n');
    size_t second = first == std::string_view::npos ? first : text.find('\n', first + 1);
    if (second == std::string_view::npos)
        return fail("the bridge message is not key, href and detail");
    return Envelope{text.substr(0, first), text.substr(first + 1, second - first - 1),
                    text.substr(second + 1)};
}

DetailResult parse_detail(std::string_view text) {
    DetailResult out;
    // The id leads the text, so a call whose arguments cannot be read still gets its answer.
    if (text.size() > 1 && text[0] == '[') {
        uint64_t id = 0;
        auto [p, ec] = std::from_chars(text.data() + 1, text.data() + text.size(), id);
        if (ec == std::errc() && p < text.data() + text.size() && *p == ',' &&
            id <= kMaxSafeInteger)
            out.id = id;
    }
    // A text shorter than the limit cannot nest deeper than it, nor hold a long text.
    Scan scan;
    if (text.size() > size_t(kMaxJsonDepth))
        scan = scan_json(text, kMaxJsonDepth, Collect::long_texts);
    if (scan.too_deep) {
        out.detail = fail("the arguments nest too deeply");
        return out;
    }
    auto value = parse_json(text, scan.long_texts);
    if (!value) {
        out.detail = fail("the call is not valid JSON");
        return out;
    }
    json& v = *value;
    if (!v.is_array() || v.size() != 5 || !v[0].is_number_unsigned() ||
        v[0].get<uint64_t>() > kMaxSafeInteger || !v[1].is_string() || !v[2].is_string() ||
        !v[4].is_boolean()) {
        out.detail = fail("the call is not [id, document, command, args, is_bytes]");
        return out;
    }
    CallDetail d;
    d.id = v[0].get<uint64_t>();
    out.id = d.id;
    d.document = v[1].get<std::string>();
    d.command = v[2].get<std::string>();
    if (v[4].get<bool>()) {
        if (!v[3].is_string()) {
            out.detail = fail("a byte body must be base64 text");
            return out;
        }
        auto bytes = decode_base64(v[3].get_ref<const std::string&>());
        if (!bytes) {
            out.detail = fail("a byte body must be base64 text");
            return out;
        }
        d.args.body = std::move(*bytes);
    } else {
        d.args.body = std::move(v[3]);
    }
    out.detail = std::move(d);
    return out;
}

std::string reply_text(std::optional<uint64_t> id, bool ok, std::string_view text) {
    std::string out;
    out.reserve(text.size() + 24);
    if (id)
        out += std::to_string(*id);
    out += ok ? ":1" : ":0";
    if (ok)
        out += text;
    else
        out += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
    return out;
}

} // namespace velto::ws
