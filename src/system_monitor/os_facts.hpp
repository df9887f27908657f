#pragma once
// Operating-system facts of the snapshot, read anew at every call.

#include <cstdint>
#include <optional>
#include <string>

#include "platform.hpp"

namespace velto::system_monitor {

struct OsFacts {
    std::optional<std::string> arch;    // uname machine, such as x86_64
    uint64_t boot = 0;                  // seconds since the epoch
    std::optional<std::string> host;    // nothing when unreadable or not UTF-8
    std::optional<std::string> kernel;  // uname release
    std::optional<std::string> name;    // NAME= of os-release, else DISTRIB_ID= of lsb-release
    uint64_t uptime = 0;                // whole seconds since boot; 0 when unreadable
    std::optional<std::string> version; // VERSION_ID=, else DISTRIB_RELEASE=

    // "Linux " + version + " " + name, an absent part as "".
    std::string long_version() const;
};

// `boot` comes from /proc/stat, which the caller has read already.
OsFacts read_os_facts(const SystemRoots& roots, uint64_t boot);

} // namespace velto::system_monitor
