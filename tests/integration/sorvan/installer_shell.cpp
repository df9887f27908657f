/*
 * Runs a window-shell application whose page commands go straight to the installer and self-update
 * command bodies. A page call reaches the command handler, which reads and checks its arguments,
 * runs the body on the event loop or on a blocking worker, and records the outcome before the page
 * gets its answer. Opening a window and running a script in one both pump the main loop until a
 * callback reports the end. Loop and workers share the list of recorded calls, so a mutex guards
 * it.
 */
#include "installer_shell.hpp"

#include <cstdlib>
#include <stdexcept>

#include "common/base64.hpp"
#include "main/page_scripts.hpp"
#include "sorvan/commands.hpp"
#include "velto/build_config.hpp"

namespace velto::test {
namespace {

// Enough of the dispatcher's argument reading for these commands: a missing
// or mistyped argument is refused before the body, as there.
struct Args {
    // Borrowed: the object must outlive the reader, which is why nothing handed to a worker refers
    // to Args.
    const json& a;
    // Empty while every read has succeeded. A later failure overwrites an earlier one: with
    // filename missing and total given as text, the page is told about `total`.
    std::string bad;

    // Returns empty text on a failure, so the caller has to look at bad before using the value; an
    // empty string that was really passed is accepted.
    std::string text(const char* key) {
        auto it = a.find(key);
        if (it == a.end() || !it->is_string()) {
            bad = std::string("invalid args `") + key + "`";
            return {};
        }
        return it->get<std::string>();
    }
    std::optional<std::string> opt_text(const char* key) {
        auto it = a.find(key);
        if (it == a.end() || it->is_null())
            return std::nullopt;
        if (!it->is_string()) {
            bad = std::string("invalid args `") + key + "`";
            return std::nullopt;
        }
        return it->get<std::string>();
    }
    // Missing and null both mean no value. The JSON parser stores only non-negative integers as
    // unsigned, so -1 and 5.0 are refused.
    std::optional<uint64_t> opt_u64(const char* key) {
        auto it = a.find(key);
        if (it == a.end() || it->is_null())
            return std::nullopt;
        if (it->is_number_unsigned())
            return it->get<uint64_t>();
        bad = std::string("invalid args `") + key + "`";
        return std::nullopt;
    }
};

} // namespace

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

std::string InstallerShell::store_address() {
    return "https://" +
           std::string(std::getenv("VELTO_WEB_HOST") ? std::getenv("VELTO_WEB_HOST")
                                                     : build::kWebHost) +
           "/app/sorvan-desktop?standalone=1&sv=" + std::string(build::kBuildNumber);
}

// The two variables are set before the application is built, and the final 0 keeps a value that
// the environment already has. A failure to draw the key or build the application throws, since no
// test could run without them.
InstallerShell::InstallerShell(std::string update_keys) : m_update_keys(std::move(update_keys)) {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    ws::AppContext context;
    context.config.product_name = "Velto-sorvan-desktop";
    context.config.version = std::string(build::kVersion);
    context.config.identifier = "io.velto.desktop.sorvan-desktop";
    auto key = ws::draw_invoke_key();
    if (!key)
        throw std::runtime_error(key.error().text);
    app = std::make_unique<ws::Application>(std::move(context), nullptr, *key);
    if (auto built = app->build(); !built)
        throw std::runtime_error("window shell: " + built.error().text);
    app->set_access_check([](std::string_view, std::string_view, std::string_view,
                             const ws::CallerOrigin&) { return true; });
    app->set_command_handler([this](ws::PageCall& call) { return handle(call); });
    // Records the exit code instead of ending the process, so the test run goes on. The handler
    // looks this member up when it quits, so a test may replace it.
    exit_app = [this](int code) { record("exit_app", json{{"code", code}}, json(nullptr)); };
}

ws::Window* InstallerShell::open(const std::string& label, const std::string& url) {
    ws::WindowOptions o;
    o.title = "installer " + label;
    o.init_scripts = {shell::main_script(store_address(), "", shell::desktop_bridge_script())};
    auto w = app->create_window(label, url, o);
    if (!w)
        throw std::runtime_error(w.error().text);
    bool loaded = false;
    // The listener refers to a local flag, so it is removed before the function returns.
    int id = (*w)->add_listener([&](ws::WindowEvent e) {
        if (e == ws::WindowEvent::page_loaded)
            loaded = true;
    });
    pump_until([&] { return loaded; }, 60s, "a page load");
    (*w)->remove_listener(id);
    return *w;
}

// An unknown label is ignored. Pumping lets the loop work through the close before a test opens
// the same label again.
void InstallerShell::close(const std::string& label) {
    if (ws::Window* w = app->window_by_label(label))
        w->close();
    pump();
}

json InstallerShell::run_js(ws::Window* w, const std::string& body, const json& args,
                            std::chrono::milliseconds timeout) {
    bool done = false;
    Result<std::string> result = fail("not run");
    w->call_async(body, args.dump(), [&](Result<std::string> r) {
        result = std::move(r);
        done = true;
    });
    pump_until([&] { return done; }, timeout, "a page script");
    if (!result)
        throw std::runtime_error("page script failed: " + result.error().text);
    // A script whose result text is empty gives null; any other text must be JSON, or parsing
    // throws.
    return result->empty() ? json(nullptr) : json::parse(*result);
}

// Returns a copy made under the lock, so a test can walk it while a worker adds calls.
std::vector<ShellCall> InstallerShell::calls(std::string_view command) {
    std::lock_guard lock(m_mutex);
    std::vector<ShellCall> out;
    for (const auto& c : m_calls)
        if (command.empty() || c.command == command)
            out.push_back(c);
    return out;
}

// A command still running on a worker is recorded when it answers, and so appears after the list
// was cleared.
void InstallerShell::forget_calls() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

void InstallerShell::record(const std::string& command, json args, const Result<json>& result) {
    // Matches the chunk commands of both the installer and the update. The base64 text is swapped
    // for its decoded size: "AAAA" is kept as {"decoded": 3}.
    if (command.ends_with("_chunk") && args.contains("data") && args["data"].is_string()) {
        auto bytes = decode_base64(args["data"].get<std::string>());
        args["data"] = json{{"decoded", bytes ? json(bytes->size()) : json("bad base64")}};
    }
    ShellCall call{command, std::move(args), bool(result),
                   result ? *result : json(result.error().text), now_ms()};
    // Runs before the lock is taken, so the callback may use calls() without a deadlock; the new
    // call is not in the list yet.
    if (on_call)
        on_call(call);
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
}

bool InstallerShell::handle(ws::PageCall& call) {
    const std::string cmd = call.command;
    // A name added here also needs a branch below. Without one it would be answered with null, the
    // value r starts with.
    static const char* const kServed[] = {
        "velto_sorvan_begin",   "velto_sorvan_chunk",     "velto_sorvan_cancel",
        "velto_sorvan_install", "velto_sorvan_installed", "velto_sorvan_launch",
        "velto_update_begin",   "velto_update_chunk",     "velto_update_install"};
    if (std::find(std::begin(kServed), std::end(kServed), cmd) == std::end(kServed))
        return false;
    const json* body = call.args.json();
    // A body that is no object counts as an empty one, so a required argument is then reported as
    // invalid.
    json a = body && body->is_object() ? *body : json::object();
    Args args{a, {}};

    // Holds copies of cmd and a, because on a worker it runs after handle may have returned.
    // Recording comes before sending, so once the page has its answer the call is in the list.
    auto answer = [this, cmd, a](ws::Reply& reply, Result<json> r) {
        record(cmd, a, r);
        reply.send(r);
    };
    auto refuse = [&]() -> bool {
        answer(call.reply, fail(args.bad));
        return true;
    };

    if (cmd == "velto_sorvan_install") {
        auto kind = args.opt_text("kind");
        if (!args.bad.empty())
            return refuse();
        // The reply moves into the task, so call.reply must not be used after this point; hence
        // the immediate return.
        app->spawn_blocking([this, answer, kind, reply = std::move(call.reply)]() mutable {
            answer(reply, sorvan::commands::velto_sorvan_install(installer, kind));
        });
        return true;
    }
    if (cmd == "velto_sorvan_installed") {
        app->spawn_blocking([answer, reply = std::move(call.reply)]() mutable {
            answer(reply, sorvan::commands::velto_sorvan_installed());
        });
        return true;
    }

    Result<json> r = json(nullptr);
    if (cmd == "velto_sorvan_begin") {
        auto filename = args.text("filename");
        auto total = args.opt_u64("total");
        if (!args.bad.empty())
            return refuse();
        r = sorvan::commands::velto_sorvan_begin(installer, filename, total);
    } else if (cmd == "velto_sorvan_chunk") {
        auto data = args.text("data");
        if (!args.bad.empty())
            return refuse();
        r = sorvan::commands::velto_sorvan_chunk(installer, data);
    } else if (cmd == "velto_sorvan_cancel") {
        r = sorvan::commands::velto_sorvan_cancel(installer);
    } else if (cmd == "velto_sorvan_launch") {
        auto path = args.text("path");
        if (!args.bad.empty())
            return refuse();
        r = sorvan::commands::velto_sorvan_launch(path);
    } else if (cmd == "velto_update_begin") {
        auto filename = args.text("filename");
        auto total = args.opt_u64("total");
        auto signature = args.opt_text("signature");
        if (!args.bad.empty())
            return refuse();
        r = shell::commands::velto_update_begin(update, filename, total, signature);
    } else if (cmd == "velto_update_chunk") {
        auto data = args.text("data");
        if (!args.bad.empty())
            return refuse();
        r = shell::commands::velto_update_chunk(*app, update, data);
    } else if (cmd == "velto_update_install") {
        // The program passes the build's keys; these tests pass the test key.
        r = shell::install_update(update, m_update_keys, [this](int code) { exit_app(code); });
    }
    answer(call.reply, std::move(r));
    return true;
}

} // namespace velto::test
