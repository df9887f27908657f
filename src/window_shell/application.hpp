#pragma once
// The window-shell application: owns the GTK event loop, the one web context
// with its persistent website data, every window, the page-call path (invoke
// key, access check, built-in groups, the program's command handler), events,
// the worker pools and the managed state.
//
// One page call, file by file: scripts/page_api.js writes the call's detail and
// hands it to the post function of page_bridge/page_bridge.cpp, in the web
// process, which sends the call message (page_bridge/protocol.hpp) to the web
// view; window.cpp receives it and passes it to handle_message
// (application.cpp), which reads it with call_message.cpp and routes it: the
// access check (this program's, src/main/dispatcher.cpp over
// src/access/access_table.cpp), then builtins.cpp for a "<group>/<command>"
// name, else the command handler, src/main/dispatcher.cpp, which finds the
// command's row in src/main/command_table.cpp and runs it on the event loop or
// on a worker (worker_pool.cpp). There the row (src/main/command_table.hpp)
// reads the arguments with the readers of args.cpp, asks its app gate (when it
// has one) and runs the body in its own file: src/<module>/commands.cpp, or for
// the shell's own commands a file of src/main (window_ctl.cpp, update.cpp,
// speech.cpp, ...). A body on a worker that needs its window goes back to the
// event loop through the WindowRef of window_ref.hpp. The answer goes through
// the call's Reply (page_call.hpp, reply.cpp), reply_text (call_message.cpp)
// and the reply message of window.cpp, sent on the event loop, back to
// page_bridge.cpp, which hands its text to the page API's callback for the
// call.
//
// Threads: window functions run on the event-loop thread only. emit, post_to_main,
// run_on_main, post_while_alive, spawn, spawn_blocking, manage, state and exit are
// safe from any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "window_shell/app_context.hpp"
#include "window_shell/event_hub.hpp"
#include "window_shell/page_call.hpp"
#include "window_shell/state_registry.hpp"
#include "window_shell/window.hpp"
#include "window_shell/worker_pool.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace velto::ws {

class Application;

// Runs once on the event-loop thread when the loop is ready.
using SetupHook = std::function<void(Application&)>;

// The program's command handler: true when it took the call over (and will
// answer it); false when it serves no command of that name.
using CommandHandler = std::function<bool(PageCall& call)>;

// The access check, asked for every call that carries the invoke key: true when
// the compiled-in table grants `key` to this window, web view and caller.
using AccessCheck = std::function<bool(std::string_view key, std::string_view window_label,
                                       std::string_view webview_label, const CallerOrigin& caller)>;

// The app's own scheme; its pages are local callers.
inline constexpr std::string_view kAppScheme = "velto-app";
inline constexpr std::string_view kAppOrigin = "velto-app://localhost";

// The version of this window shell, reported by the app/shell-version command.
inline constexpr std::string_view kShellVersion = "1.0.0";

class Application : public EventSink {
  public:
    Application(AppContext context, SetupHook setup, std::string invoke_key);
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Without an access check every call is refused; without a handler every
    // app command is "not found". Set both before run().
    void set_command_handler(CommandHandler handler) { m_handler = std::move(handler); }
    void set_access_check(AccessCheck check) { m_access = std::move(check); }

    // Initialises GTK on this thread, the web context with its website data under
    // the user's data and cache folders for the app identifier, and the app scheme.
    // Fails with GTK's reason (no display).
    Result<void> build();
    // Runs the event loop; returns the exit status when it ends (0 when the last
    // window closed, or the status given to exit()).
    int run();
    // Ends the event loop with `status`. Any thread.
    void exit(int status);

    const AppContext& context() const { return m_context; }

    // --- windows (event-loop thread) ---
    // `url` is an http(s) address, or an asset path such as "index.html" served
    // on the app scheme. Fails on a label that is taken or invalid.
    Result<Window*> create_window(const std::string& label, const std::string& url,
                                  WindowOptions options);
    Window* window_by_label(std::string_view label) const;
    std::vector<Window*> windows() const; // in label order

    // --- threads ---
    bool on_main_thread() const { return std::this_thread::get_id() == m_main_thread; }
    // Queues `fn` on the event loop. Any thread; from the loop itself it runs later.
    static void post_to_main(std::move_only_function<void()> fn);
    // Queues `fn` on the event loop, where it runs only if this application
    // still exists by then. Any thread.
    void post_while_alive(std::move_only_function<void()> fn) {
        post_to_main([alive = std::weak_ptr<bool>(m_alive), fn = std::move(fn)]() mutable {
            if (alive.lock())
                fn();
        });
    }
    // True once the event loop has ended (or the application is going): work
    // queued for it then never runs.
    bool loop_ended() const { return m_loop_ended.load(); }
    // Runs `fn` on the event loop and returns its value: directly when called
    // there, else waiting for the loop. Nothing when the loop ended before it
    // ran `fn` (which then never runs); a waiter is never left hanging, so a
    // worker caught here while the app shuts down lets the shutdown finish.
    // An exception from `fn` reaches the caller.
    template <class F> auto run_on_main(F&& fn) -> std::optional<std::invoke_result_t<F&>> {
        using R = std::invoke_result_t<F&>;
        static_assert(!std::is_void_v<R>, "run_on_main needs a value to hand back");
        if (on_main_thread())
            return fn();
        struct Shared {
            std::mutex mutex;
            std::condition_variable cv;
            bool abandoned = false, started = false, done = false;
            std::optional<R> value;
            std::exception_ptr error;
        };
        auto shared = std::make_shared<Shared>();
        // `fn` belongs to the waiter, which stays until the work is done or
        // abandoned before it started.
        post_while_alive([shared, &fn] {
            {
                std::lock_guard lock(shared->mutex);
                if (shared->abandoned)
                    return;
                shared->started = true;
            }
            std::optional<R> value;
            std::exception_ptr error;
            try {
                value.emplace(fn());
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(shared->mutex);
            shared->value = std::move(value);
            shared->error = error;
            shared->done = true;
            shared->cv.notify_all();
        });
        std::unique_lock lock(shared->mutex);
        while (!shared->done) {
            if (!shared->started && loop_ended()) {
                shared->abandoned = true;
                return std::nullopt;
            }
            shared->cv.wait_for(lock, std::chrono::milliseconds(20));
        }
        if (shared->error)
            std::rethrow_exception(shared->error);
        return std::move(shared->value);
    }
    // Task commands run here (a fixed set of workers).
    void spawn(WorkerPool::Job job);
    // Blocking work runs here (workers started on demand).
    void spawn_blocking(WorkerPool::Job job);
    WorkerPool& async_pool() { return *m_async; }
    WorkerPool& blocking_pool() { return *m_blocking; }

    // --- managed state (any thread) ---
    template <class T> bool manage(std::shared_ptr<T> value) {
        return m_states.manage(std::move(value));
    }
    template <class T> T* state() const { return m_states.get<T>(); }

    // --- events (any thread) ---
    // To every web view that listens for `name`. Blocks a producer thread while a
    // page's queue is full; on the event loop it never blocks but fails at once
    // (EventHub::emit). Fails on a payload that is not JSON and once the app shuts down.
    Result<void> emit(std::string_view name, std::string payload_json) override;
    Result<void> emit_to(const std::string& label, std::string_view name, std::string payload_json);
    EventHub& events() { return m_events; }

    // --- the page-call path, for tests and benchmarks ---
    // Handles the text of one call message (page_bridge/protocol.hpp) as if sent
    // from window `label`.
    void handle_message(const std::string& label, std::string_view message,
                        std::shared_ptr<BridgeReply> target);
    const std::string& invoke_key() const { return m_invoke_key; }
    WebKitWebContext* native_context() const { return m_web_context; }

  private:
    friend class Window;
    friend struct WindowSignals;
    void route(PageCall call);
    void flush_events(const std::string& label);
    void window_destroyed(const std::string& label);

    // Work posted to the loop checks this first, so none runs after the application is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    AppContext m_context;
    SetupHook m_setup;
    std::string m_invoke_key;
    CommandHandler m_handler;
    AccessCheck m_access;
    bool m_built = false;
    int m_exit_status = 0;
    // The thread that makes the application runs its loop (start-up does both);
    // build() records it again.
    std::thread::id m_main_thread = std::this_thread::get_id();
    WebKitWebContext* m_web_context = nullptr;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> m_windows;
    std::atomic<bool> m_loop_ended{false};
    StateRegistry m_states;
    EventHub m_events;
    std::unique_ptr<WorkerPool> m_async;
    std::unique_ptr<WorkerPool> m_blocking;
};

// Draws the per-run invoke key: 16 random bytes from the OS, Z85-encoded (20
// characters). Fails when the OS gives no random bytes.
Result<std::string> draw_invoke_key();

// True for a label the shell accepts: 1 to 128 bytes of ASCII letters, digits, '-', '_', ':'.
bool valid_window_label(std::string_view label);

} // namespace velto::ws
