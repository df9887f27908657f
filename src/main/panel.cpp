/*
 * Derives the start address and the identity strings of one executable from the panel's name, each
 * built afresh on every call.
 */
#include "main/panel.hpp"

#include "velto/build_config.hpp"

namespace velto::shell {

std::string Panel::compiled_start_address(std::string_view web_host) const {
    std::string s = "https://";
    // The name enters the path unescaped, so it must already be fit for a URL.
    s += web_host;
    s += "/app/";
    s += name;
    s += "?standalone=1&sv=";
    s += build::kBuildNumber;
    return s;
}

std::string Panel::product_name() const {
    return "Velto-" + std::string(name);
}

std::string Panel::identifier() const {
    return "io.velto.desktop." + std::string(name);
}

std::string Panel::package_name() const {
    std::string s = "velto_" + std::string(name);
    for (char& c : s)
        if (c == '-')
            c = '_';
    return s;
}

std::string Panel::description() const {
    return "Velto desktop standalone \xE2\x80\x94 " + std::string(name);
}

} // namespace velto::shell
