/*
 * Builds the suite's settings from build constants and creates its shared state, whose lock()
 * supplies the busy message a caller gets back when locking fails.
 */
#include "suite_state.hpp"

#include <velto/build_config.hpp>

#include "messages.hpp"

namespace velto::security_suite {

SuiteSettings build_settings() {
    return SuiteSettings{
        .quarantine_dir = std::string(build::kQuarantineDir),
        .web_origin = "https://" + std::string(build::kWebHost),
    };
}

Result<SuiteState::Guard> SuiteState::lock() {
    return m_data.lock(messages::busy());
}

std::shared_ptr<SuiteState> make_initial_state() {
    return std::make_shared<SuiteState>();
}

} // namespace velto::security_suite
