#include "main/display_name.hpp"

#include <cstdlib>

#include "common/unicode_space.hpp"
#include "common/utf8.hpp"
#include "shared_signin/locale.hpp"

namespace velto::shell {
namespace {

// A variable that is unset, not valid UTF-8 or blank after trimming counts as absent.
std::optional<std::string> present(const EnvLookup& env, const char* name) {
    auto value = env(name);
    if (!value || !is_valid_utf8(*value))
        return std::nullopt;
    std::string_view trimmed = trim_unicode_space(*value);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

} // namespace

std::string app_display_name(const EnvLookup& env) {
    auto language = present(env, "LANGUAGE");
    std::optional<std::string> locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = present(env, name);
        if (locale)
            break;
    }
    if (!locale)
        return std::string(kLatinName);
    // The C locale switches the language list off.
    if (*locale == "C" || *locale == "POSIX" || locale->starts_with("C."))
        return std::string(kLatinName);
    std::string tested = *locale;
    if (language) {
        std::string_view rest = *language;
        while (true) {
            size_t colon = rest.find(':');
            std::string_view piece = trim_unicode_space(rest.substr(0, colon));
            if (!piece.empty()) {
                tested = std::string(piece);
                break;
            }
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
    }
    return std::string(signin::is_persian(tested) ? kPersianName : kLatinName);
}

std::string app_display_name() {
    return app_display_name([](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v)
            return std::nullopt;
        return std::string(v);
    });
}

} // namespace velto::shell
