/*
 * Walks the bytes one sequence at a time with a shared classifier, which returns the length of a
 * valid sequence or reports a bad subpart or a truncated end. The check stops at the first such
 * place and gives its offset. The lossy decoder puts a replacement character there and goes on.
 */
#include "utf8.hpp"

namespace velto {
namespace {

// Length of the valid sequence starting at p, or 0 with *bad set to the length of
// the maximal subpart (1..3) when it is invalid or *incomplete when it runs off the end.
size_t sequence_length(const unsigned char* p, size_t avail, size_t* bad, bool* incomplete) {
    unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    size_t need;
    // These bounds narrow the second byte only, which shuts out overlong forms (after E0 and F0),
    // surrogates (after ED) and values above U+10FFFF (after F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else {
        *bad = 1;
        return 0;
    }
    for (size_t i = 1; i < need; ++i) {
        if (i >= avail) {
            *incomplete = true;
            return 0;
        }
        unsigned char b = p[i];
        unsigned char l = i == 1 ? lo : 0x80;
        unsigned char h = i == 1 ? hi : 0xBF;
        // In E2 82 41 the 41 fails at i = 2, so the two bytes before it are the bad subpart and 41
        // is examined afresh as a new start.
        if (b < l || b > h) {
            *bad = i;
            return 0;
        }
    }
    return need;
}

} // namespace

Utf8Check check_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size(), i = 0;
    while (i < n) {
        size_t bad = 0;
        bool incomplete = false;
        size_t len = sequence_length(p + i, n - i, &bad, &incomplete);
        if (len == 0)
            return Utf8Check{i, incomplete, incomplete ? 0 : bad};
        i += len;
    }
    return Utf8Check{n, false, 0};
}

std::string lossy_utf8(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size(), i = 0;
    while (i < n) {
        size_t bad = 0;
        bool incomplete = false;
        size_t len = sequence_length(p + i, n - i, &bad, &incomplete);
        if (len > 0) {
            out.append(bytes.data() + i, len);
            i += len;
        } else {
            out.append(kReplacement);
            // A truncated tail such as E2 82 becomes one replacement character, not one per byte.
            i += incomplete ? n - i : bad;
        }
    }
    return out;
}

} // namespace velto
