#include "base64.hpp"

#include <array>
#include <cstdint>

namespace velto {
namespace {

constexpr int kSkip = -2;
constexpr int kInvalid = -1;
constexpr int kPad = -3;

constexpr std::array<int8_t, 256> make_table() {
    std::array<int8_t, 256> t{};
    for (auto& v : t)
        v = kInvalid;
    for (int i = 0; i < 26; ++i) {
        t['A' + i] = static_cast<int8_t>(i);
        t['a' + i] = static_cast<int8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i)
        t['0' + i] = static_cast<int8_t>(52 + i);
    t['+'] = 62;
    t['/'] = 63;
    t['\t'] = t['\n'] = t['\r'] = t[' '] = kSkip;
    t['='] = kPad;
    return t;
}

constexpr auto kTable = make_table();

} // namespace

Result<std::vector<unsigned char>> decode_base64(std::string_view text) {
    std::vector<unsigned char> out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t buffer = 0;
    int pending = 0; // bits of the current group not yet emitted
    for (unsigned char c : text) {
        int v = kTable[c];
        if (v == kSkip)
            continue;
        if (v == kPad)
            break;
        if (v == kInvalid)
            return fail(std::string(kBadBase64));
        buffer = ((buffer << 6) | static_cast<uint32_t>(v)) & 0x3fff;
        if (pending >= 2) {
            out.push_back(static_cast<unsigned char>(buffer >> (pending - 2)));
            pending -= 2;
        } else {
            pending = 6;
        }
    }
    return out;
}

} // namespace velto
