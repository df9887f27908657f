#include "main/open_window.hpp"

#include <algorithm>
#include <cmath>

#include "url/url.hpp"

namespace velto::shell {

Result<std::string> check_platform_address(std::string_view url, std::string_view compiled,
                                           OpenCommand command) {
    const bool window = command == OpenCommand::Window;
    auto panel = url::parse(compiled);
    if (!panel)
        return fail(window ? "velto_open_window: no panel address"
                           : "velto_open_app_window: no panel address");
    auto target = url::parse(url);
    if (!target)
        return fail(window ? "velto_open_window: bad address" : "bad address");
    if (target->scheme != "https" || !target->host || target->host != panel->host)
        return fail(window ? "velto_open_window: foreign host refused" : "foreign host refused");
    return target->href();
}

std::string opened_window_label(const std::optional<std::string>& label) {
    std::string kept;
    if (label) {
        for (char c : *label) {
            if (kept.size() == 48)
                break;
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '-')
                kept.push_back(c);
        }
    }
    if (kept.empty())
        return std::string(kDefaultOpenedLabel);
    return kept;
}

namespace {
double clamp_one(std::optional<double> v, double def, double lo, double hi) {
    double x = v.value_or(def);
    // A NaN cannot come from JSON; treat it like an absent value all the same.
    if (std::isnan(x))
        x = def;
    return std::clamp(x, lo, hi);
}
} // namespace

Size clamp_size(std::optional<double> width, std::optional<double> height, const SizeLimits& l) {
    return Size{clamp_one(width, l.default_width, l.min_width, l.max_width),
                clamp_one(height, l.default_height, l.min_height, l.max_height)};
}

} // namespace velto::shell
