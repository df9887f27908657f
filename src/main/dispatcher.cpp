#include "main/dispatcher.hpp"

#include "access/access_table.hpp"
#include "main/command_table.hpp"
#include "url/url.hpp"
#include "window_shell/messages.hpp"
#include "window_shell/window_ref.hpp"

namespace velto::shell {
namespace {

// Reads the parameters, runs the body and answers. The reply channel answers a
// failure by itself if the body throws.
void run_row(const CommandRow& row, ws::PageCall& call, std::string_view compiled_start_address) {
    CommandContext context{row.name, *call.app, ws::WindowRef(*call.app, call.window_label),
                           call.origin, compiled_start_address};
    Result<nlohmann::json> result = fail("");
    try {
        result = row.run(context, call.args);
    } catch (...) {
        call.reply.fail(ws::messages::command_threw(row.name));
        return;
    }
    if (result && context.reply_text)
        call.reply.ok_json_text(std::move(*context.reply_text));
    else
        call.reply.send(result);
}

} // namespace

bool dispatch_command(ws::PageCall& call, std::string_view compiled_start_address) {
    const CommandRow* row = find_command(call.command);
    if (!row)
        return false;
    if (row->route == Route::event_loop) {
        run_row(*row, call, compiled_start_address);
        return true;
    }
    // The task owns the call; nobody waits for it.
    call.app->spawn(
        [row, call = std::move(call), address = std::string(compiled_start_address)]() mutable {
            run_row(*row, call, address);
        });
    return true;
}

ws::CommandHandler make_dispatcher(std::string compiled_start_address) {
    return [address = std::move(compiled_start_address)](ws::PageCall& call) {
        return dispatch_command(call, address);
    };
}

ws::AccessCheck make_access_check() {
    return [](std::string_view key, std::string_view window_label, std::string_view webview_label,
              const ws::CallerOrigin& caller) {
        access::CallerOrigin origin = access::CallerOrigin::local();
        if (caller.kind == ws::CallerOrigin::Kind::remote) {
            auto parsed = url::parse(caller.url);
            if (!parsed)
                return false;
            origin = access::CallerOrigin::remote(std::move(*parsed));
        }
        return !access::lookup_grants(key, window_label, webview_label, origin).empty();
    };
}

} // namespace velto::shell
