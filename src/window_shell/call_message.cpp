#include "window_shell/call_message.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

#include "common/base64.hpp"

namespace velto::ws {
namespace {

using nlohmann::json;

// Largest integer a page's Number holds exactly (2^53 - 1).
constexpr uint64_t kMaxSafeInteger = 9007199254740991ULL;

// The caller has checked the nesting depth.
std::optional<json> parse_json(std::string_view text) {
    json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

} // namespace

bool json_too_deep(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"')
            in_string = true;
        else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}')
            --depth;
    }
    return false;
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
    // A text shorter than the limit cannot nest deeper than it.
    if (text.size() > size_t(kMaxJsonDepth) && json_too_deep(text, kMaxJsonDepth)) {
        out.detail = fail("the arguments nest too deeply");
        return out;
    }
    auto value = parse_json(text);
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
