/*
 * Builds error texts from an errno value, using glibc's untranslated descriptions and a numbered
 * fallback for values it does not know.
 */
#include "os_error.hpp"

#include <string.h>

namespace velto {
namespace {

std::string description(int err) {
    if (const char* desc = strerrordesc_np(err))
        return desc;
    std::string text = "Unknown error ";
    text += std::to_string(err);
    return text;
}

} // namespace

std::string os_error_text(int err) {
    std::string text = description(err);
    text += " (os error ";
    text += std::to_string(err);
    text += ')';
    return text;
}

std::string os_error_name_text(int err) {
    std::string text;
    if (const char* name = strerrorname_np(err)) {
        text = name;
    } else {
        // An unknown number such as 9999 gives "E9999: Unknown error 9999".
        text = "E";
        text += std::to_string(err);
    }
    text += ": ";
    text += description(err);
    return text;
}

} // namespace velto
