#include "common/json_string.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace velto {

namespace {

// Bytes that JSON text must escape: the control characters, '"' and '\\'.
constexpr auto kEscape = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c)
        t[c] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}();

// Whether any of the eight bytes at `p` is below 0x20, '"' or '\\' (bit tricks on
// one 64-bit word: a byte's high bit marks it).
bool word_needs_escape(const unsigned char* p) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHigh = 0x8080808080808080u;
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    const std::uint64_t below_space = (x - kOnes * 0x20) & ~x;
    const std::uint64_t q = x ^ (kOnes * '"');
    const std::uint64_t quote = (q - kOnes) & ~q;
    const std::uint64_t b = x ^ (kOnes * '\\');
    const std::uint64_t backslash = (b - kOnes) & ~b;
    return ((below_space | quote | backslash) & kHigh) != 0;
}

} // namespace

void append_json_string(std::string& out, std::string_view utf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    size_t run = 0; // start of the bytes not yet copied
    size_t i = 0;
    while (i < n) {
        // Eight bytes at a time while none of them needs an escape (the usual case).
        if (i + 8 <= n && !word_needs_escape(p + i)) {
            i += 8;
            continue;
        }
        const unsigned char c = p[i++];
        if (!kEscape[c])
            continue;
        out.append(utf8.data() + run, i - 1 - run);
        run = i;
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default: {
            const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out.append(esc, 6);
        }
        }
    }
    out.append(utf8.data() + run, n - run);
    out.push_back('"');
}

} // namespace velto
