#include "main/command_table.hpp"

#include "file_manager/commands.hpp"
#include "main/open_window_commands.hpp"
#include "main/page_gate.hpp"
#include "main/signin_window.hpp"
#include "main/speech.hpp"
#include "main/update.hpp"
#include "main/window_ctl.hpp"
#include "remote/commands.hpp"
#include "security_suite/commands.hpp"
#include "sorvan/commands.hpp"
#include "system_monitor/commands.hpp"
#include "terminal/commands.hpp"

namespace velto::shell {

namespace {

using UpdateSlotP = State<UpdateSlot, "slot">;
using InstallerSlotP = State<sorvan::InstallerSlot, "slot">;
using TerminalP = State<terminal::TerminalTable, "state">;
using MonitorP = State<system_monitor::SysmonStateCell, "state">;
using SuiteP = State<security_suite::SuiteState, "state">;

// Bodies that take the build's panel address for their app gate first.
template <auto Fn>
constexpr auto gated = [](CommandContext& c, auto&&... a) {
    return Fn(c.compiled_start_address, std::forward<decltype(a)>(a)...);
};
// Bodies that take their managed state, then the panel address.
template <auto Fn>
constexpr auto gated_state = [](CommandContext& c, auto& state, auto&&... a) {
    return Fn(state, c.compiled_start_address, std::forward<decltype(a)>(a)...);
};
// Bodies that need neither.
template <auto Fn>
constexpr auto plain =
    [](CommandContext&, auto&&... a) { return Fn(std::forward<decltype(a)>(a)...); };
constexpr Route EL = Route::event_loop;
constexpr Route TASK = Route::async_task;

const auto gate_open = [](CommandContext& c, const ws::WindowRef& w) {
    return commands::velto_gate_open(w, c.compiled_start_address);
};
const auto app_ready = [](CommandContext& c, const ws::WindowRef& w) {
    return commands::velto_app_ready(w, c.compiled_start_address);
};
const auto gated_app_open_window = [](CommandContext& c, ws::Application& app, auto&&... a) {
    return commands::velto_open_window(app, c.compiled_start_address,
                                       std::forward<decltype(a)>(a)...);
};
const auto update_begin = [](CommandContext&, UpdateSlot& slot, const std::string& filename,
                             std::optional<uint64_t> total,
                             const std::optional<std::string>& signature) {
    return commands::velto_update_begin(slot, filename, total, signature);
};
const auto update_chunk = [](CommandContext&, ws::Application& app, UpdateSlot& slot,
                             const std::string& data) {
    return commands::velto_update_chunk(slot, app, data);
};
const auto update_install = [](CommandContext&, ws::Application& app, UpdateSlot& slot) {
    return commands::velto_update_install(slot, [&app](int status) { app.exit(status); });
};
const auto tts_stop = [](CommandContext&) -> Result<nlohmann::json> {
    commands::tts_stop();
    return nullptr;
};
const auto tts_available = [](CommandContext&) -> Result<nlohmann::json> {
    return commands::tts_available();
};
const auto pty_spawn = [](CommandContext& c, ws::Application& app, terminal::TerminalTable& table,
                          auto&&... a) {
    return terminal::commands::pty_spawn(table, app, c.compiled_start_address,
                                         std::forward<decltype(a)>(a)...);
};

// The two replies that grow with a folder are written straight to JSON text.
Result<nlohmann::json> text_reply(CommandContext& c, Result<std::string> text) {
    if (!text)
        return text.error();
    c.reply_text = std::move(*text);
    return nullptr;
}
const auto fm_list = [](CommandContext& c, const std::string& path) {
    return text_reply(c, file_manager::commands::fm_list_text(c.compiled_start_address, path));
};
const auto fm_search = [](CommandContext& c, const std::string& root, const std::string& query,
                          std::optional<size_t> limit) {
    return text_reply(
        c, file_manager::commands::fm_search_text(c.compiled_start_address, root, query, limit));
};

std::vector<CommandRow> make_rows() {
    // clang-format off
    return {
        // windows and page
        row<Window, Text<"op">, OptF64<"width">, OptF64<"height">>("velto_window_ctl", TASK, plain<commands::velto_window_ctl>),
        row<App, Text<"url">, OptF64<"width">, OptF64<"height">, OptText<"label">, OptText<"title">>("velto_open_window", TASK, gated_app_open_window),
        row<Text<"url">>("velto_open_app_window", EL, gated<commands::velto_open_app_window>),
        row<Window>("velto_gate_open", EL, gate_open),
        row<Window>("velto_gate_show", EL, gate_open),  // the same command as velto_gate_open
        row<Window>("velto_app_ready", EL, app_ready),

        // self-update and speech
        row<UpdateSlotP, Text<"filename">, OptU64<"total">, OptText<"signature">>("velto_update_begin", EL, update_begin),
        row<App, UpdateSlotP, Text<"data">>("velto_update_chunk", EL, update_chunk),
        row<App, UpdateSlotP>("velto_update_install", EL, update_install),
        row<Text<"text">, OptText<"lang">, OptF32<"rate">>("tts_speak", EL, plain<commands::tts_speak>),
        row<>("tts_stop", EL, tts_stop),
        row<>("tts_available", EL, tts_available),

        // shared sign-in
        row<Window>("velto_signin_state", EL, signin_rows::state),
        row<Window, Text<"access">>("velto_signin_mint", TASK, signin_rows::mint),
        row<Window, Text<"ticket">>("velto_signin_share", TASK, signin_rows::share),
        row<>("velto_signin_forget", TASK, signin_rows::forget),
        row<Window>("velto_signin_forget_here", TASK, signin_rows::forget_here),

        // terminal
        row<App, TerminalP, OptText<"shell">, OptText<"cwd">, OptU16<"cols">, OptU16<"rows">>("pty_spawn", EL, pty_spawn),
        row<TerminalP, U32<"id">, Text<"data">>("pty_write", EL, gated_state<terminal::commands::pty_write>),
        row<TerminalP, U32<"id">, U16<"cols">, U16<"rows">>("pty_resize", EL, gated_state<terminal::commands::pty_resize>),
        row<TerminalP, U32<"id">>("pty_kill", EL, gated_state<terminal::commands::pty_kill>),
        row<>("pty_shells", EL, gated<terminal::commands::pty_shells>),

        // file manager
        row<>("fm_roots", EL, gated<file_manager::commands::fm_roots>),
        row<Text<"path">>("fm_list", EL, fm_list),
        row<Text<"path">>("fm_props", EL, gated<file_manager::commands::fm_props>),
        row<Text<"root">, Text<"query">, OptUsize<"limit">>("fm_search", EL, fm_search),
        row<Text<"path">>("fm_preview", EL, gated<file_manager::commands::fm_preview>),
        row<Text<"path">>("fm_open", EL, gated<file_manager::commands::fm_open>),
        row<Text<"path">>("fm_new_file", EL, gated<file_manager::commands::fm_new_file>),
        row<Text<"path">>("fm_mkdir", EL, gated<file_manager::commands::fm_mkdir>),
        row<Text<"path">, Text<"name">>("fm_rename", EL, gated<file_manager::commands::fm_rename>),
        row<Texts<"sources">, Text<"dest">>("fm_copy", EL, gated<file_manager::commands::fm_copy>),
        row<Texts<"sources">, Text<"dest">>("fm_move", EL, gated<file_manager::commands::fm_move>),
        row<Texts<"paths">>("fm_trash", EL, gated<file_manager::commands::fm_trash>),

        // system monitor
        row<MonitorP>("sysmon_snapshot", EL, gated_state<system_monitor::commands::sysmon_snapshot>),
        row<MonitorP>("sysmon_processes", EL, gated_state<system_monitor::commands::sysmon_processes>),
        row<MonitorP, U32<"pid">, OptFlag<"tree">>("sysmon_kill", EL, gated_state<system_monitor::commands::sysmon_kill>),
        row<U32<"pid">, Text<"level">>("sysmon_priority", EL, gated<system_monitor::commands::sysmon_priority>),
        row<>("sysmon_services", EL, gated<system_monitor::commands::sysmon_services>),
        row<>("sysmon_startup", EL, gated<system_monitor::commands::sysmon_startup>),
        row<Text<"cmd">>("sysmon_run", EL, gated<system_monitor::commands::sysmon_run>),
        row<MonitorP>("sysmon_gpus", EL, gated_state<system_monitor::commands::sysmon_gpus>),
        row<>("sysmon_app_windows", EL, gated<system_monitor::commands::sysmon_app_windows>),

        // security suite (the access table grants none of these)
        row<SuiteP, Text<"mode">, OptText<"path">>("av_scan", EL, gated_state<security_suite::commands::av_scan>),
        row<SuiteP, Text<"path">>("av_quarantine", EL, gated_state<security_suite::commands::av_quarantine>),
        row<SuiteP, Text<"name">>("av_quarantine_delete", EL, gated_state<security_suite::commands::av_quarantine_delete>),
        row<SuiteP>("av_quarantine_list", EL, gated_state<security_suite::commands::av_quarantine_list>),
        row<SuiteP, Text<"name">>("av_quarantine_restore", EL, gated_state<security_suite::commands::av_quarantine_restore>),
        row<SuiteP>("av_update", EL, gated_state<security_suite::commands::av_update>),
        row<SuiteP>("status", EL, gated_state<security_suite::commands::status>),
        row<SuiteP, Text<"path">>("usb_scan", EL, gated_state<security_suite::commands::usb_scan>),
        row<SuiteP, Text<"path">>("download_check", EL, gated_state<security_suite::commands::download_check>),
        row<SuiteP>("history", EL, gated_state<security_suite::commands::history>),
        row<SuiteP>("net_inspect", EL, gated_state<security_suite::commands::net_inspect>),
        row<SuiteP>("schedule", EL, gated_state<security_suite::commands::schedule>),
        row<SuiteP, Text<"mode">, Text<"time">>("schedule_add", EL, gated_state<security_suite::commands::schedule_add>),
        row<SuiteP, Text<"id">>("schedule_remove", EL, gated_state<security_suite::commands::schedule_remove>),
        row<SuiteP>("exclusions", EL, gated_state<security_suite::commands::exclusions>),
        row<SuiteP, Text<"path">>("exclusion_add", EL, gated_state<security_suite::commands::exclusion_add>),
        row<SuiteP, Text<"path">>("exclusion_remove", EL, gated_state<security_suite::commands::exclusion_remove>),
        row<SuiteP>("shield_folders", EL, gated_state<security_suite::commands::shield_folders>),
        row<SuiteP, Text<"folder">>("shield_add", EL, gated_state<security_suite::commands::shield_add>),
        row<SuiteP, Text<"folder">>("shield_remove", EL, gated_state<security_suite::commands::shield_remove>),
        row<SuiteP, Flag<"on">>("rt_protect", EL, gated_state<security_suite::commands::rt_protect>),
        row<SuiteP>("fw_rules", EL, gated_state<security_suite::commands::fw_rules>),
        row<SuiteP, Text<"name">, Text<"action">, OptU16<"port">>("fw_set_rule", EL, gated_state<security_suite::commands::fw_set_rule>),

        // app installer
        row<InstallerSlotP, Text<"filename">, OptU64<"total">>("velto_sorvan_begin", EL, plain<sorvan::commands::velto_sorvan_begin>),
        row<InstallerSlotP, Text<"data">>("velto_sorvan_chunk", EL, plain<sorvan::commands::velto_sorvan_chunk>),
        row<InstallerSlotP>("velto_sorvan_cancel", EL, plain<sorvan::commands::velto_sorvan_cancel>),
        row<Text<"path">>("velto_sorvan_launch", EL, plain<sorvan::commands::velto_sorvan_launch>),
        row<InstallerSlotP, OptText<"kind">>("velto_sorvan_install", TASK, plain<sorvan::commands::velto_sorvan_install>),
        row<>("velto_sorvan_installed", TASK, plain<sorvan::commands::velto_sorvan_installed>),

        // remote-desktop settings
        row<>("velto_rd_info", TASK, gated<remote::commands::velto_rd_info>),
        row<>("velto_rd_start", TASK, gated<remote::commands::velto_rd_start>),
        row<>("velto_rd_new_password", TASK, gated<remote::commands::velto_rd_new_password>),
        row<Text<"password">>("velto_rd_set_password", TASK, gated<remote::commands::velto_rd_set_password>),
    };
    // clang-format on
}

struct Table {
    std::vector<CommandRow> rows = make_rows();
    std::vector<const CommandRow*> by_name; // sorted by name bytes
    Table() {
        for (const auto& r : rows)
            by_name.push_back(&r);
        std::sort(by_name.begin(), by_name.end(),
                  [](auto* a, auto* b) { return a->name < b->name; });
    }
};

const Table& table() {
    static const Table t;
    return t;
}

} // namespace

std::span<const CommandRow> command_rows() {
    return table().rows;
}

const CommandRow* find_command(std::string_view name) {
    const auto& index = table().by_name;
    auto it = std::lower_bound(index.begin(), index.end(), name,
                               [](const CommandRow* r, std::string_view n) { return r->name < n; });
    return it != index.end() && (*it)->name == name ? *it : nullptr;
}

} // namespace velto::shell
