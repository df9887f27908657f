// Run by the integration test under `setpriv --reuid=65534 --regid=65534
// --clear-groups`: calls the priority and kill commands as an unprivileged user and
// prints their replies as one JSON object.
//
//   sysmon_rights_probe <pid of a process of another user>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "system_monitor/commands.hpp"

namespace commands = velto::system_monitor::commands;
using nlohmann::json;

namespace {

json reply(const velto::Result<json>& r) {
    return r ? *r : json{{"error", r.error().text}};
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    auto other = static_cast<uint32_t>(std::stoul(argv[1]));
    pid_t own = ::fork();
    if (own == 0) {
        ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    auto state = velto::system_monitor::make_initial_state();
    json out;
    out["uid"] = ::getuid();
    out["high_own"] = reply(commands::sysmon_priority(static_cast<uint32_t>(own), "high"));
    out["low_own"] = reply(commands::sysmon_priority(static_cast<uint32_t>(own), "low"));
    out["low_other"] = reply(commands::sysmon_priority(other, "low"));
    out["kill_other"] = reply(commands::sysmon_kill(*state, other, std::nullopt));
    out["kill_own"] =
        reply(commands::sysmon_kill(*state, static_cast<uint32_t>(own), std::nullopt));
    int status = 0;
    ::waitpid(own, &status, 0);
    out["own_ended_by_term"] = WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
    std::printf("%s\n", out.dump().c_str());
    return 0;
}
