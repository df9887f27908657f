#pragma once
// The compiled-in command table: every command name the dispatcher serves, with
// its route, its parameters in the order they are read, its app gate and its body.
//
// A row is written once, for example
//   row<TerminalP, U32<"id">, Text<"data">>(
//       "pty_write", EL, terminal::kAppGate, terminal::commands::pty_write)
// and the dispatcher has no per-command code. The row reads its parameters in
// order (the first failure is the reply), then asks its app gate, if it has
// one, about the build's compiled-in start address (its refusal is the reply),
// and only then runs the body. A body takes one value per parameter, in the
// row's order, optionally after the CommandContext when it needs the call
// itself (the build's panel address, for one):
//   Window -> ws::WindowRef        App -> ws::Application&     State<T,"slot"> -> T&
//   Text -> const std::string& (the text in the call's arguments, not a copy)
//   OptText -> std::optional<std::string>
//   U32 -> uint32_t   U16 -> uint16_t   OptU16 -> std::optional<uint16_t>
//   OptU64 -> std::optional<uint64_t>   OptUsize -> std::optional<size_t>
//   OptF64 -> std::optional<double>     OptF32 -> std::optional<float>
//   Flag -> bool   OptFlag -> std::optional<bool>   Texts -> std::vector<std::string>
// and returns Result<nlohmann::json>, Result<JsonText> (JSON text sent as it
// stands), Result<void> or void (answered null), or a plain value such as a bool.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/app_gate.hpp"
#include "common/json_text.hpp"
#include "common/result.hpp"
#include "window_shell/application.hpp"
#include "window_shell/args.hpp"
#include "window_shell/messages.hpp"
#include "window_shell/page_call.hpp"
#include "window_shell/window_ref.hpp"

namespace velto::shell {

enum class Route {
    event_loop, // runs in the dispatcher's call on the event-loop thread
    async_task, // runs as a task on a worker of the async run time
};

// What a command body receives besides its parameters.
struct CommandContext {
    std::string_view command;
    ws::Application& app;
    ws::WindowRef window; // the calling window
    const ws::CallerOrigin& origin;
    std::string_view compiled_start_address; // the build's panel address, for the app gates
    // The JSON text of a body that returned a JsonText, sent as it stands.
    std::optional<std::string> reply_text = {};
};

enum class ParamKind {
    window,
    app,
    state, // taken from the call
    text,
    optional_text,
    u32,
    u16,
    optional_u16,
    optional_u64,
    optional_usize,
    optional_f64,
    optional_f32,
    flag,
    optional_flag,
    texts,
};

struct ParamInfo {
    ParamKind kind;
    std::string_view key; // the page key; "state" or "slot" for managed state; "" otherwise
    bool required() const {
        switch (kind) {
        case ParamKind::text:
        case ParamKind::u32:
        case ParamKind::u16:
        case ParamKind::flag:
        case ParamKind::texts:
            return true;
        default:
            return false;
        }
    }
};

using CommandBody = std::function<Result<nlohmann::json>(CommandContext&, const ws::CallArgs&)>;

struct CommandRow {
    std::string_view name;
    Route route;
    std::span<const ParamInfo> params;
    const AppGate* gate; // the app the command belongs to; nullptr for the shell's own
    CommandBody run;     // reads the parameters in order, asks the gate, runs the body
};

// The rows in table order.
std::span<const CommandRow> command_rows();
// The row with exactly this name (byte for byte), or nullptr. Allocates nothing.
const CommandRow* find_command(std::string_view name);

// ---- parameter kinds ----

template <size_t N> struct Key {
    char text[N]{};
    constexpr Key(const char (&s)[N]) { std::copy_n(s, N, text); }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

namespace param {
template <class T, ParamKind K, auto Reader, Key Name> struct Keyed {
    using value_type = T;
    static constexpr ParamInfo info{K, Name.view()};
    static Result<T> read(CommandContext& c, const ws::CallArgs& a) {
        return Reader(a, c.command, Name.view());
    }
};
} // namespace param

template <Key K>
using Text =
    param::Keyed<std::reference_wrapper<const std::string>, ParamKind::text, ws::read_text_ref, K>;
template <Key K>
using OptText =
    param::Keyed<std::optional<std::string>, ParamKind::optional_text, ws::read_optional_text, K>;
template <Key K> using U32 = param::Keyed<uint32_t, ParamKind::u32, ws::read_u32, K>;
template <Key K> using U16 = param::Keyed<uint16_t, ParamKind::u16, ws::read_u16, K>;
template <Key K>
using OptU16 =
    param::Keyed<std::optional<uint16_t>, ParamKind::optional_u16, ws::read_optional_u16, K>;
template <Key K>
using OptU64 =
    param::Keyed<std::optional<uint64_t>, ParamKind::optional_u64, ws::read_optional_u64, K>;
template <Key K>
using OptUsize =
    param::Keyed<std::optional<size_t>, ParamKind::optional_usize, ws::read_optional_usize, K>;
template <Key K>
using OptF64 =
    param::Keyed<std::optional<double>, ParamKind::optional_f64, ws::read_optional_f64, K>;
template <Key K>
using OptF32 =
    param::Keyed<std::optional<float>, ParamKind::optional_f32, ws::read_optional_f32, K>;
template <Key K> using Flag = param::Keyed<bool, ParamKind::flag, ws::read_flag, K>;
template <Key K>
using OptFlag =
    param::Keyed<std::optional<bool>, ParamKind::optional_flag, ws::read_optional_flag, K>;
template <Key K>
using Texts = param::Keyed<std::vector<std::string>, ParamKind::texts, ws::read_texts, K>;

// The calling window.
struct Window {
    using value_type = ws::WindowRef;
    static constexpr ParamInfo info{ParamKind::window, ""};
    static Result<ws::WindowRef> read(CommandContext& c, const ws::CallArgs&) { return c.window; }
};

// The application handle: windows, events, workers, state; valid after the call.
struct App {
    using value_type = std::reference_wrapper<ws::Application>;
    static constexpr ParamInfo info{ParamKind::app, ""};
    static Result<value_type> read(CommandContext& c, const ws::CallArgs&) {
        return std::ref(c.app);
    }
};

// Managed state of type T, named `Name` ("state" or "slot") in the refusal when
// no T is registered.
template <class T, Key Name> struct State {
    using value_type = std::reference_wrapper<T>;
    static constexpr ParamInfo info{ParamKind::state, Name.view()};
    static Result<value_type> read(CommandContext& c, const ws::CallArgs&) {
        T* s = c.app.template state<T>();
        if (!s)
            return fail(ws::messages::state_not_registered(Name.view(), c.command));
        return std::ref(*s);
    }
};

namespace detail {

template <class V> struct is_ref_wrapper : std::false_type {};
template <class T> struct is_ref_wrapper<std::reference_wrapper<T>> : std::true_type {};

template <class V> decltype(auto) unwrap(V& v) {
    if constexpr (is_ref_wrapper<V>::value)
        return v.get();
    else
        return std::move(v);
}

template <class R> Result<nlohmann::json> to_reply(CommandContext& c, R&& r) {
    using T = std::remove_cvref_t<R>;
    if constexpr (std::is_same_v<T, Result<nlohmann::json>>)
        return std::forward<R>(r);
    else if constexpr (std::is_same_v<T, Result<JsonText>>) {
        if (!r)
            return Error(r.error());
        c.reply_text = std::move(r->text);
        return nlohmann::json(nullptr);
    } else if constexpr (std::is_same_v<T, Result<void>>) {
        if (!r)
            return Error(r.error());
        return nlohmann::json(nullptr);
    } else
        return nlohmann::json(std::forward<R>(r));
}

// Runs the body on the values read, with the context first when it takes it.
template <class Body, class... V>
Result<nlohmann::json> call_body(const Body& body, CommandContext& c, V&&... values) {
    auto invoke = [&]() -> decltype(auto) {
        if constexpr (std::is_invocable_v<const Body&, CommandContext&, V&&...>)
            return body(c, std::forward<V>(values)...);
        else {
            static_assert(std::is_invocable_v<const Body&, V&&...>,
                          "a body takes its row's parameters in the row's order");
            return body(std::forward<V>(values)...);
        }
    };
    if constexpr (std::is_void_v<decltype(invoke())>) {
        invoke();
        return nlohmann::json(nullptr);
    } else
        return to_reply(c, invoke());
}

template <class... P> inline constexpr std::array<ParamInfo, sizeof...(P)> kParams{P::info...};

template <class... P, class Body>
CommandRow make_row(std::string_view name, Route route, const AppGate* gate, Body body) {
    CommandBody run = [gate, body](CommandContext& c,
                                   const ws::CallArgs& a) -> Result<nlohmann::json> {
        std::tuple<std::optional<typename P::value_type>...> values;
        std::optional<Error> failed;
        auto read_one = [&]<size_t I>() {
            if (failed)
                return;
            using Param = std::tuple_element_t<I, std::tuple<P...>>;
            auto r = Param::read(c, a);
            if (!r)
                failed = r.error();
            else
                std::get<I>(values).emplace(std::move(*r));
        };
        [&]<size_t... I>(std::index_sequence<I...>) {
            (read_one.template operator()<I>(), ...);
        }
        (std::index_sequence_for<P...>{});
        if (failed)
            return *failed;
        if (gate)
            VELTO_TRY(gate->check(c.compiled_start_address));
        return std::apply([&](auto&... v) { return call_body(body, c, unwrap(*v)...); }, values);
    };
    return CommandRow{name, route, kParams<P...>, gate, std::move(run)};
}

} // namespace detail

// One row of the shell's own commands, which no app gate guards.
template <class... P, class Body> CommandRow row(std::string_view name, Route route, Body body) {
    return detail::make_row<P...>(name, route, nullptr, std::move(body));
}

// One row of an app's command: its gate is asked after the parameters are read.
// `gate` is one of the apps' static AppGate constants.
template <class... P, class Body>
CommandRow row(std::string_view name, Route route, const AppGate& gate, Body body) {
    return detail::make_row<P...>(name, route, &gate, std::move(body));
}

} // namespace velto::shell
