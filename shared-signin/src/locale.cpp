/*
 * Reduces a locale value to its leading tag and looks that up in a fixed list.
 */
#include "shared_signin/locale.hpp"

#include <array>
#include <string>

#include "common/ascii_text.hpp"
#include "common/unicode_space.hpp"

namespace velto::signin {

bool is_persian(std::string_view value) {
    std::string_view v = trim_unicode_space(value);
    if (v.empty())
        return false;
    // Without a separator, npos keeps the whole text; "FA_IR.UTF-8" becomes "fa".
    size_t end = v.find_first_of("-.@_");
    std::string tag = ascii_lower(v.substr(0, end));
    static constexpr std::array<std::string_view, 5> kTags = {"fa", "fas", "per", "pes", "prs"};
    for (auto t : kTags)
        if (tag == t)
            return true;
    return false;
}

} // namespace velto::signin
