/*
 * Reads a whole data file into memory, rewrites its unpaired surrogate escapes, and only then
 * parses it. The rewrite works on the escape sequences in the raw text, so it has to come before
 * the parser, which would reject them.
 */
#include "wpt_json.hpp"

#include <fstream>
#include <sstream>

namespace velto::url::test {
namespace {

// Reads four hex digits at `i`, so "00e9" gives 0xE9. Too few characters or a non-hex digit gives
// nullopt.
std::optional<unsigned> hex4(const std::string& s, size_t i) {
    if (i + 4 > s.size())
        return std::nullopt;
    unsigned v = 0;
    for (size_t k = i; k < i + 4; ++k) {
        char c = s[k];
        v <<= 4;
        if (c >= '0' && c <= '9')
            v |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            v |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            v |= static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
    }
    return v;
}

std::string replace_lone_surrogates(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\' || i + 1 >= in.size()) {
            out += in[i];
            continue;
        }
        if (in[i + 1] != 'u') {
            out += in[i];
            out += in[i + 1];
            ++i;
            continue;
        }
        auto unit = hex4(in, i + 2);
        if (unit && *unit >= 0xD800 && *unit <= 0xDBFF) {
            auto low = (i + 7 < in.size() && in[i + 6] == '\\' && in[i + 7] == 'u')
                           ? hex4(in, i + 8)
                           : std::nullopt;
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                // A proper pair takes 12 characters and stays as it is; the loop's own increment
                // adds the twelfth step.
                out.append(in, i, 12);
                i += 11;
            } else {
                out += "\\uFFFD";
                // Only the first escape is consumed, so the next one is judged afresh.
                i += 5;
            }
        } else if (unit && *unit >= 0xDC00 && *unit <= 0xDFFF) {
            out += "\\uFFFD";
            i += 5;
        } else {
            // Ordinary and malformed escapes pass through unchanged, leaving the parser to judge
            // them.
            out.append(in, i, 6);
            i += 5;
        }
    }
    return out;
}

} // namespace

std::optional<nlohmann::json> load_wpt_json(const std::string& path, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open " + path;
        return std::nullopt;
    }
    std::stringstream text;
    text << file.rdbuf();
    auto json = nlohmann::json::parse(replace_lone_surrogates(text.str()), nullptr, false);
    if (json.is_discarded()) {
        error = "malformed JSON in " + path;
        return std::nullopt;
    }
    return json;
}

} // namespace velto::url::test
