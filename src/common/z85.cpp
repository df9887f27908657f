/*
 * Converts between bytes and Z85 text, four bytes to five base-85 digits. Each group stands for
 * one big-endian 32-bit number, independent of its neighbours. Input that does not fill its last
 * group gives no result instead of being padded, while empty input gives an empty result.
 */
#include "z85.hpp"

#include <array>
#include <cstdint>

namespace velto {
namespace {

constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

constexpr std::array<int8_t, 256> make_decoder() {
    std::array<int8_t, 256> t{};
    for (auto& v : t)
        v = -1;
    for (size_t i = 0; i < kAlphabet.size(); ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return t;
}

constexpr auto kDecoder = make_decoder();

} // namespace

std::optional<std::string> z85_encode(std::span<const unsigned char> bytes) {
    if (bytes.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(bytes.size() / 4 * 5);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        uint32_t value = (uint32_t{bytes[i]} << 24) | (uint32_t{bytes[i + 1]} << 16) |
                         (uint32_t{bytes[i + 2]} << 8) | uint32_t{bytes[i + 3]};
        char group[5];
        // Remainders come out lowest digit first, so the group is filled from its end: bytes 00 00
        // 00 56 are 86 = 1 * 85 + 1, giving "00011".
        for (int k = 4; k >= 0; --k) {
            group[k] = kAlphabet[value % 85];
            value /= 85;
        }
        out.append(group, 5);
    }
    return out;
}

std::optional<std::vector<unsigned char>> z85_decode(std::string_view text) {
    if (text.size() % 5 != 0)
        return std::nullopt;
    std::vector<unsigned char> out;
    out.reserve(text.size() / 5 * 4);
    for (size_t i = 0; i < text.size(); i += 5) {
        uint64_t value = 0;
        for (size_t k = 0; k < 5; ++k) {
            int d = kDecoder[static_cast<unsigned char>(text[i + k])];
            if (d < 0)
                return std::nullopt;
            value = value * 85 + static_cast<uint64_t>(d);
        }
        // Five digits can reach 4437053124, above the 32-bit limit of 4294967295, hence the 64-bit
        // value and this test.
        if (value > 0xffffffffu)
            return std::nullopt;
        for (int k = 3; k >= 0; --k)
            out.push_back(static_cast<unsigned char>(value >> (8 * k)));
    }
    return out;
}

} // namespace velto
