/*
 * Assembles the context that sign-in operations share and reads the environment switch for the
 * feature.
 */
#include "shared_signin/context.hpp"

#include <cstdlib>

#include "common/unicode_space.hpp"
#include "common/utf8.hpp"

namespace velto::signin {

SigninContext make_signin_context(std::filesystem::path runtime_dir) {
    return SigninContext{shared_record_ids(), std::move(runtime_dir), kLockWait, http_client()};
}

bool shared_signin_enabled() {
    const char* v = std::getenv("VELTO_SHARED_SIGNIN");
    if (!v || !is_valid_utf8(v))
        return true;
    // " 0 " switches it off; "00" and "false" do not.
    return trim_unicode_space(v) != "0";
}

} // namespace velto::signin
