#include "url/glob.hpp"

namespace velto::url {

bool glob_match(std::string_view pattern, std::string_view text) {
    // Greedy matching with one back-track point: on a mismatch, let the last "*" swallow
    // one more character. Linear in practice and never worse than |pattern| * |text|.
    size_t p = 0;
    size_t t = 0;
    size_t star = std::string_view::npos;
    size_t star_text = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_text = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace velto::url
