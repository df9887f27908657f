// A shell for the self-update test: one window on the page given as the first
// argument, the installer and update commands with their real bodies, the
// keys of the second argument trusted for updates. It runs the event loop
// until the application ends and exits with its status, as the program does.
// Every command and the quit request are appended, one JSON object a line, to
// the file named by UPDATE_SHELL_LOG.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "installer_shell.hpp"

namespace {

std::mutex g_log_mutex;

void log_line(const nlohmann::json& line) {
    const char* path = std::getenv("UPDATE_SHELL_LOG");
    if (!path)
        return;
    std::lock_guard lock(g_log_mutex);
    std::ofstream out(path, std::ios::app);
    out << line.dump() << "\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PAGE-URL TRUSTED-KEYS\n", argv[0]);
        return 2;
    }
    velto::test::InstallerShell shell(argv[2]);
    shell.on_call = [](const velto::test::ShellCall& c) {
        log_line({{"event", "call"},
                  {"command", c.command},
                  {"ok", c.ok},
                  {"reply", c.reply},
                  {"time", c.time_ms}});
    };
    shell.exit_app = [&shell](int code) {
        log_line({{"event", "exit_app"}, {"code", code}, {"time", velto::test::now_ms()}});
        shell.app->exit(code);
    };
    shell.open("main", argv[1]);
    int status = shell.app->run();
    log_line({{"event", "ended"}, {"status", status}, {"time", velto::test::now_ms()}});
    return status;
}
