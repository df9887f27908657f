#include "remote/commands.hpp"

#include "common/child_process.hpp"
#include "remote/engine.hpp"
#include "remote/messages.hpp"

namespace velto::remote::commands {

Result<nlohmann::json> velto_rd_info() {
    auto engine = remote_engine_path();
    if (!engine)
        return nlohmann::json{{"installed", false}};
    std::string output = VELTO_TRY(run_engine(*engine, "--velto-info"));
    return parse_engine_info(output);
}

Result<nlohmann::json> velto_rd_start() {
    // Its exit status is not looked at: the page asks for the state afterwards.
    VELTO_TRY(
        run_and_wait(SpawnOptions{{"systemctl", "--user", "start", std::string(kServiceUnit)}}));
    return nullptr;
}

Result<nlohmann::json> velto_rd_new_password() {
    auto engine = remote_engine_path();
    if (!engine)
        return fail(std::string(kEngineNotInstalled));
    // The engine shows its new password itself; its output is not passed on.
    VELTO_TRY(run_engine(*engine, "--velto-new-password"));
    return nullptr;
}

Result<nlohmann::json> velto_rd_set_password(const std::string& password) {
    if (!password_acceptable(password))
        return fail(std::string(kBadPassword));
    auto engine = remote_engine_path();
    if (!engine)
        return fail(std::string(kEngineNotInstalled));
    // The engine takes the password on its command line: its interface is its
    // own. It never appears in our diagnostics or error texts.
    VELTO_TRY(run_and_wait(SpawnOptions{{"pkexec", *engine, "--password", password}}));
    return nullptr;
}

} // namespace velto::remote::commands
