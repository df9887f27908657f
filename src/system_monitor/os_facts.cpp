/*
 * Collects operating-system facts from uname, the release files and the uptime file. The sources
 * fail independently: one that cannot be read leaves its own fields absent or 0 and does not
 * disturb the others.
 */
#include "os_facts.hpp"

#include <sys/utsname.h>

#include <cmath>

#include "common/utf8.hpp"
#include "parse.hpp"

namespace velto::system_monitor {

// The blanks are fixed, so a missing version leaves two in a row, as in "Linux  Debian".
std::string OsFacts::long_version() const {
    return "Linux " + version.value_or("") + " " + name.value_or("");
}

OsFacts read_os_facts(const SystemRoots& roots, uint64_t boot) {
    OsFacts os;
    os.boot = boot;
    struct utsname u;
    if (::uname(&u) == 0) {
        os.arch = lossy_utf8(u.machine);
        os.kernel = lossy_utf8(u.release);
        std::string_view host = u.nodename;
        // An invalid host name is dropped, not repaired as the other texts are.
        if (is_valid_utf8(host))
            os.host = std::string(host);
    }
    auto os_release = read_file(roots.etc + "/os-release");
    std::optional<std::string> lsb_release;
    bool lsb_read = false;
    // Reads the fallback file at most once, and only when a key needs it; the flag also remembers
    // a failed read.
    auto lsb = [&]() -> const std::optional<std::string>& {
        if (!lsb_read) {
            lsb_release = read_file(roots.etc + "/lsb-release");
            lsb_read = true;
        }
        return lsb_release;
    };
    // The fallback works per key, so name and version may come from different files.
    auto lookup = [&](std::string_view key,
                      std::string_view lsb_key) -> std::optional<std::string> {
        if (os_release)
            if (auto v = parse_release_value(*os_release, key))
                return lossy_utf8(*v);
        if (lsb())
            if (auto v = parse_release_value(*lsb(), lsb_key))
                return lossy_utf8(*v);
        return std::nullopt;
    };
    os.name = lookup("NAME", "DISTRIB_ID");
    os.version = lookup("VERSION_ID", "DISTRIB_RELEASE");
    // Converting NaN, infinity or a negative number to unsigned would be undefined, hence the
    // checks; 350.75 becomes 350.
    if (auto text = read_file(roots.proc + "/uptime"))
        if (auto up = parse_uptime(*text); up && std::isfinite(*up) && *up > 0)
            os.uptime = static_cast<uint64_t>(*up);
    return os;
}

} // namespace velto::system_monitor
