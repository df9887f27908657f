#include "os_error.hpp"

#include <string.h>

namespace velto {

std::string os_error_text(int err) {
    const char* desc = strerrordesc_np(err);
    std::string text = desc ? desc : "Unknown error " + std::to_string(err);
    return text + " (os error " + std::to_string(err) + ")";
}

std::string os_error_name_text(int err) {
    const char* name = strerrorname_np(err);
    const char* desc = strerrordesc_np(err);
    std::string text = name ? name : "E" + std::to_string(err);
    text += ": ";
    text += desc ? desc : "Unknown error " + std::to_string(err);
    return text;
}

}  // namespace velto
