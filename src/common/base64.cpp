#include "base64.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velto {
namespace {

constexpr int kSkip = -2;
constexpr int kInvalid = -1;
constexpr int kPad = -3;

// The alphabet's values, and what the other bytes mean to the one-byte rule.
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

// For whole groups of four alphabet characters: one table per place in the
// group, holding the character's 6 bits already shifted to that place of the
// group's 24 bits, or kNotData for every byte outside the alphabet (white
// space and '=' included), so that one OR of four entries gives the group's
// three bytes or says that the one-byte rule must decide.
constexpr uint32_t kNotData = 1u << 24;

constexpr std::array<uint32_t, 256> make_place_table(int shift) {
    std::array<uint32_t, 256> t{};
    for (size_t c = 0; c < t.size(); ++c)
        t[c] = kTable[c] >= 0 ? static_cast<uint32_t>(kTable[c]) << shift : kNotData;
    return t;
}

constexpr auto kPlace0 = make_place_table(18);
constexpr auto kPlace1 = make_place_table(12);
constexpr auto kPlace2 = make_place_table(6);
constexpr auto kPlace3 = make_place_table(0);

inline uint32_t group_bits(const unsigned char* p) {
    return kPlace0[p[0]] | kPlace1[p[1]] | kPlace2[p[2]] | kPlace3[p[3]];
}

#if defined(__x86_64__)
// Runs of 32 alphabet characters, 24 bytes each, with AVX2 where the processor
// has it (the method of Muła and Lemire, "Faster Base64 Encoding and Decoding
// Using AVX2 Instructions", 2018). Each byte is classed by its two nibbles:
// valid_low[low] & valid_high[high] is non-zero exactly for the bytes outside
// the alphabet (bit 0x10: high nibble 0, 1 or 8 to 15; 0x01: "+" and "/" are
// the only ones of 0x2_; 0x02: digits end at 0x39; 0x04: 0x40 and 0x60;
// 0x08: 0x5b to 0x5f and 0x7b to 0x7f). A run holding one of them is left to
// the loops below. Valid characters get their value by adding an offset
// chosen by the high nibble ("/" apart), then two multiply-adds join four
// 6-bit values into 24 bits. Returns the characters consumed; writes 32 bytes
// per run of which 24 count, so `o` needs 8 bytes of room past them.
__attribute__((target("avx2"))) size_t decode_runs_avx2(const unsigned char* p, size_t size,
                                                        unsigned char* o, size_t room) {
    const __m256i valid_low =
        _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1a,
                         0x1b, 0x1b, 0x1b, 0x1a, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                         0x11, 0x11, 0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a);
    const __m256i valid_high =
        _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    // By high nibble, less one for "/": "/" +16, "+" +19, digits +4, "A"-"Z" -65, "a"-"z" -71.
    const __m256i offsets =
        _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                         -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i slash = _mm256_set1_epi8('/');
    // Bytes a b c d of each group become (a << 6 | b) and (c << 6 | d), then one 24-bit value.
    const __m256i join_pairs = _mm256_set1_epi32(0x01400140);
    const __m256i join_halves = _mm256_set1_epi32(0x00011000);
    // The three bytes of each value, most significant first, 12 per lane...
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                           2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    // ...and the two lanes' 12 bytes side by side.
    const __m256i close_up = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    size_t used = 0, made = 0;
    while (size - used >= 32 && room - made >= 32) {
        const __m256i in =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + used)); // 32 characters
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(in, 4), nibble);
        const __m256i low = _mm256_and_si256(in, nibble);
        const __m256i bad = _mm256_and_si256(_mm256_shuffle_epi8(valid_low, low),
                                             _mm256_shuffle_epi8(valid_high, high));
        if (!_mm256_testz_si256(bad, bad))
            break;
        const __m256i offset =
            _mm256_shuffle_epi8(offsets, _mm256_add_epi8(_mm256_cmpeq_epi8(in, slash), high));
        const __m256i values = _mm256_add_epi8(in, offset);
        const __m256i joined =
            _mm256_madd_epi16(_mm256_maddubs_epi16(values, join_pairs), join_halves);
        const __m256i bytes =
            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(joined, order), close_up);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + made), bytes);
        used += 32;
        made += 24;
    }
    return used;
}

bool has_avx2() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}
#endif

} // namespace

Result<std::vector<unsigned char>> decode_base64(std::string_view text) {
    // n characters give at most 3n/4 bytes: the room is made once and cut to
    // what was produced at the end.
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    unsigned char* o = out.data();
    unsigned char* const o_end = out.data() + out.size();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    uint32_t buffer = 0;
    int pending = 0; // bits of the current group not yet emitted
    while (p < end) {
        if (pending == 0) {
#if defined(__x86_64__)
            if (has_avx2()) {
                const size_t used = decode_runs_avx2(p, size_t(end - p), o, size_t(o_end - o));
                o += used / 4 * 3;
                p += used;
            }
#endif
            // At a group boundary the one-byte rule emits exactly the three
            // bytes of each following group of four alphabet characters, so
            // those go through the tables: two groups at a time, stored as one
            // eight-byte word of which the first six bytes count, then one.
            while (end - p >= 8 && o_end - o >= 8) {
                const uint32_t a = group_bits(p), b = group_bits(p + 4);
                if ((a | b) & kNotData)
                    break;
                uint64_t word = (uint64_t(a) << 40) | (uint64_t(b) << 16);
                if constexpr (std::endian::native == std::endian::little)
                    word = std::byteswap(word);
                std::memcpy(o, &word, sizeof word);
                o += 6;
                p += 8;
            }
            while (end - p >= 4) {
                const uint32_t a = group_bits(p);
                if (a & kNotData)
                    break;
                o[0] = static_cast<unsigned char>(a >> 16);
                o[1] = static_cast<unsigned char>(a >> 8);
                o[2] = static_cast<unsigned char>(a);
                o += 3;
                p += 4;
            }
            if (p == end)
                break;
        }
        // One byte by the rule itself: white space, '=', a byte outside the
        // alphabet, or a character of a group that white space split.
        int v = kTable[*p++];
        if (v == kSkip)
            continue;
        if (v == kPad)
            break;
        if (v == kInvalid)
            return fail(std::string(kBadBase64));
        buffer = ((buffer << 6) | static_cast<uint32_t>(v)) & 0x3fff;
        if (pending >= 2) {
            *o++ = static_cast<unsigned char>(buffer >> (pending - 2));
            pending -= 2;
        } else {
            pending = 6;
        }
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

} // namespace velto
