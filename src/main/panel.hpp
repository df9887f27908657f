#pragma once
// The panel an executable is built for, and the identity that follows from it.

#include <string>
#include <string_view>

namespace velto::shell {

struct Panel {
    std::string_view name; // "work", "terminal", "file-manager", ...

    // "https://" + web host + "/app/<panel>?standalone=1&sv=<build number>"
    std::string compiled_start_address(std::string_view web_host) const;
    std::string product_name() const; // "Velto-work"
    std::string identifier() const;   // "io.velto.desktop.work"
    std::string package_name() const; // "velto_work" ('-' becomes '_')
    std::string description() const;  // "Velto desktop standalone — work"
};

} // namespace velto::shell
