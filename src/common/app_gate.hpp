#pragma once
// Which app an executable is. Each one is built for one panel, and its
// compiled-in start address ("https://" + web host + "/app/<panel>?standalone=1&…")
// names that panel. An app's commands answer only in its own build, and the
// set-up hook registers an app's managed state only there; both ask the app's
// one AppGate constant, so the two can never disagree.

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace velto {

struct AppGate {
    std::string_view panel_path; // "/app/terminal": the leading slash included
    std::string_view refusal;    // the whole reply of the app's commands in another build

    // A plain, case-sensitive substring test of the compiled-in start address;
    // nothing else is looked at, so every window of one build gets one answer.
    constexpr bool admits(std::string_view compiled_start_address) const {
        return compiled_start_address.find(panel_path) != std::string_view::npos;
    }
    // Fails with `refusal` unless admits(compiled_start_address).
    Result<void> check(std::string_view compiled_start_address) const {
        if (!admits(compiled_start_address))
            return fail(std::string(refusal));
        return {};
    }
};

} // namespace velto
