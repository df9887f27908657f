/*
 * Turns a call's answer into the bridge's reply text, and answers with a failure when a channel is
 * dropped unanswered.
 */
#include <exception>

#include "window_shell/call_message.hpp"
#include "window_shell/messages.hpp"
#include "window_shell/page_call.hpp"

namespace velto::ws {

void BridgeReply::deliver(bool ok, std::string text) {
    send_text(reply_text(m_id, ok, text));
}

void Reply::guard() {
    // send() moves the target out, so an answered channel adds no second reply.
    if (!m_target)
        return;
    // Unwinding through the channel means the command threw.
    send(false, std::uncaught_exceptions() > 0 ? messages::command_threw(m_command)
                                               : messages::command_never_replied(m_command));
}

} // namespace velto::ws
