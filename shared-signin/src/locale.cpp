#include "locale.hpp"

#include <array>
#include <string>

#include "text.hpp"

namespace velto::signin {

bool is_persian(std::string_view value) {
    std::string_view v = trim_unicode_space(value);
    if (v.empty())
        return false;
    size_t end = v.find_first_of("-.@_");
    std::string tag(v.substr(0, end));
    for (char& c : tag)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    static constexpr std::array<std::string_view, 5> kTags = {"fa", "fas", "per", "pes", "prs"};
    for (auto t : kTags)
        if (tag == t)
            return true;
    return false;
}

} // namespace velto::signin
