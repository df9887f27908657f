#include "text.hpp"

#include <glib.h>

namespace velto::signin {
namespace {

// Decodes the character at the start (forward) of `s`; returns its length or 0.
size_t decode_first(std::string_view s, gunichar* out) {
    gunichar c = g_utf8_get_char_validated(s.data(), static_cast<gssize>(s.size()));
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2))
        return 0;
    *out = c;
    return static_cast<size_t>(g_utf8_skip[static_cast<unsigned char>(s[0])]);
}

} // namespace

std::string_view trim_unicode_space(std::string_view text) {
    while (!text.empty()) {
        gunichar c;
        size_t len = decode_first(text, &c);
        if (len == 0 || !g_unichar_isspace(c))
            break;
        text.remove_prefix(len);
    }
    while (!text.empty()) {
        // Find the start of the last character: step back over continuation bytes.
        size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
               text.size() - start < 4)
            --start;
        gunichar c;
        size_t len = decode_first(text.substr(start), &c);
        if (len == 0 || start + len != text.size() || !g_unichar_isspace(c))
            break;
        text.remove_suffix(len);
    }
    return text;
}

} // namespace velto::signin
