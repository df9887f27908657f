/*
 * Searches texts for a NUL byte and turns a hit into EINVAL; the list form stops at the first text
 * refused.
 */
#include "file_manager/gate.hpp"

#include <cerrno>

#include "common/os_error.hpp"

namespace velto::file_manager {

Result<void> refuse_nul(std::string_view text) {
    if (text.find('\0') != std::string_view::npos)
        return os_error(EINVAL);
    return {};
}

Result<void> refuse_nul(const std::vector<std::string>& texts) {
    for (const std::string& t : texts)
        VELTO_TRY(refuse_nul(t));
    return {};
}

} // namespace velto::file_manager
