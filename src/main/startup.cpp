#include "main/startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "common/os_error.hpp"
#include "main/app_context.hpp"
#include "main/dispatcher.hpp"
#include "main/display_name.hpp"
#include "main/setup.hpp"
#include "main/start_address.hpp"
#include "signin/command_line.hpp"
#include "velto/build_config.hpp"
#include "window_shell/application.hpp"

namespace velto::shell {
namespace {

// The context is built on a thread of its own with a large stack and joined at
// once, so the builder's large frames never weigh on the start-up thread.
constexpr size_t kContextStackBytes = 8 * 1024 * 1024; // 8 MiB

struct ContextJob {
    const Panel* panel;
    ws::AppContext result;
    bool done = false;
};

void* build_context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->result = build_app_context(compiled_asset_table(), *job->panel);
        job->done = true;
    } catch (...) {
        job->done = false;
    }
    return nullptr;
}

[[noreturn]] void stop(const std::string& line) {
    log_line(line);
    std::fflush(stdout);
    std::exit(101);
}

ws::AppContext build_context_on_large_stack(const Panel& panel) {
    ContextJob job{&panel, {}, false};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int err = pthread_attr_setstacksize(&attr, kContextStackBytes);
    pthread_t thread;
    if (err == 0)
        err = pthread_create(&thread, &attr, build_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (err != 0)
        stop("unable to create thread with 8MiB stack: " + os_error_text(err));
    pthread_join(thread, nullptr);
    if (!job.done)
        stop("the generated application context failed during its creation");
    return std::move(job.result);
}

} // namespace

void set_webkit_environment_defaults() {
    for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"})
        if (std::getenv(name) == nullptr)
            setenv(name, "1", 0);
}

int run_program(int argc, char** argv, std::string_view panel_name) {
    const Panel panel{panel_name};
    // 1. The context, before anything looks at the command line.
    ws::AppContext context = build_context_on_large_stack(panel);

    // 2. The arguments, the program's path first.
    std::vector<std::string> args(argv, argv + argc);

    // 3. The command-line sign-in modes end the process when one is given.
    if (auto status = signin::run_command_line_mode(args)) {
        std::fflush(stdout);
        std::exit(*status);
    }

    // 4. Still single-threaded: setenv is safe only now.
    set_webkit_environment_defaults();

    // 5. and 6.
    const std::string compiled = panel.compiled_start_address(build::kWebHost);
    std::string start_address = choose_start_address(args, compiled);
    args.clear();
    std::string display_name = app_display_name();

    // 7. Assemble the application with the set-up hook and its invoke key.
    auto key = ws::draw_invoke_key();
    if (!key)
        stop(key.error().text);
    ws::Application app(
        std::move(context),
        make_setup_hook(SetupInputs{std::move(display_name), std::move(start_address), compiled}),
        std::move(*key));
    app.set_command_handler(make_dispatcher(compiled));
    app.set_access_check(make_access_check());

    // 8. and 9.
    if (auto built = app.build(); !built)
        stop("error while running velto desktop shell: " + built.error().text);
    return app.run();
}

} // namespace velto::shell
