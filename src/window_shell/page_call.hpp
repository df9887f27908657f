#pragma once
// A page call as the window shell hands it on: the command name, its arguments,
// who called, and the reply channel that must be answered exactly once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace velto::ws {

class Application;

// The call's arguments: a JSON value (an object for every well-formed call) or a
// raw byte body, which the page API sends for a Uint8Array or ArrayBuffer.
struct CallArgs {
    std::variant<nlohmann::json, std::vector<unsigned char>> body = nlohmann::json::object();

    bool is_bytes() const { return std::holds_alternative<std::vector<unsigned char>>(body); }
    // The JSON arguments, or nullptr for a byte body.
    const nlohmann::json* json() const { return std::get_if<nlohmann::json>(&body); }
};

// Where a call came from: one of the shell's own pages, or a remote page with the
// calling frame's URL as the bridge read it at the moment of the call.
struct CallerOrigin {
    enum class Kind { local, remote };
    Kind kind = Kind::remote;
    std::string url;
};

// Receives the one answer of a call. `ok` tells success (text is a JSON value)
// from failure (text is the plain failure text). Called at most once, from any thread.
class ReplyTarget {
  public:
    virtual ~ReplyTarget() = default;
    virtual void deliver(bool ok, std::string text) = 0;
};

// The bridge's side of a reply: knows the call's id and sends the whole reply
// text (see reply_text in call_message.hpp) back to the page.
class BridgeReply : public ReplyTarget {
  public:
    void set_id(std::optional<uint64_t> id) { m_id = id; }
    std::optional<uint64_t> id() const { return m_id; }
    void deliver(bool ok, std::string text) final;
    // Called once with the complete reply text.
    virtual void send_text(std::string reply_text) = 0;

  private:
    std::optional<uint64_t> m_id;
};

// The reply channel of one call. Move-only; the first answer wins and later ones
// are ignored. A channel dropped without an answer answers a failure itself (the
// reply guard), so a command that throws or forgets to reply never leaves the
// page waiting and WebKit's automatic reply never reaches it.
class Reply {
  public:
    Reply() = default;
    Reply(std::shared_ptr<ReplyTarget> target, std::string command)
        : m_target(std::move(target)), m_command(std::move(command)) {}
    Reply(Reply&& o) noexcept = default;
    Reply& operator=(Reply&& o) noexcept {
        if (this != &o) {
            guard();
            m_target = std::move(o.m_target);
            m_command = std::move(o.m_command);
        }
        return *this;
    }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() { guard(); }

    // Success with a JSON value. Invalid UTF-8 in strings is replaced, so this never throws.
    void ok(const nlohmann::json& value) {
        send(true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    // Success with an already serialised JSON value.
    void ok_json_text(std::string json_text) { send(true, std::move(json_text)); }
    // Failure with its plain text.
    void fail(std::string text) { send(false, std::move(text)); }
    void send(const Result<nlohmann::json>& result) {
        if (result)
            ok(*result);
        else
            fail(result.error().text);
    }

    bool answered() const { return !m_target; }
    const std::string& command() const { return m_command; }

  private:
    void send(bool ok, std::string text) {
        if (auto target = std::move(m_target))
            target->deliver(ok, std::move(text));
    }
    void guard();

    std::shared_ptr<ReplyTarget> m_target;
    std::string m_command;
};

struct PageCall {
    std::string command; // exactly as the page sent it
    CallArgs args;
    std::string window_label;  // the window that holds the calling web view
    std::string webview_label; // equal to the window label: one web view per window
    CallerOrigin origin;
    std::string document; // the calling document's random id
    Reply reply;
    Application* app = nullptr;
};

} // namespace velto::ws
