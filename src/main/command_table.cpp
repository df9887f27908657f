#include "main/command_table.hpp"

#include "file_manager/commands.hpp"
#include "file_manager/gate.hpp"
#include "main/open_window_commands.hpp"
#include "main/page_gate.hpp"
#include "main/signin_window.hpp"
#include "main/speech.hpp"
#include "main/update.hpp"
#include "main/window_ctl.hpp"
#include "remote/commands.hpp"
#include "remote/gate.hpp"
#include "security_suite/commands.hpp"
#include "security_suite/gate.hpp"
#include "sorvan/commands.hpp"
#include "system_monitor/commands.hpp"
#include "system_monitor/gate.hpp"
#include "terminal/commands.hpp"
#include "terminal/gate.hpp"

namespace velto::shell {

namespace {

using UpdateSlotP = State<UpdateSlot, "slot">;
using InstallerSlotP = State<sorvan::InstallerSlot, "slot">;
using TerminalP = State<terminal::TerminalTable, "state">;
using MonitorP = State<system_monitor::SysmonStateCell, "state">;
using SuiteP = State<security_suite::SuiteState, "state">;

constexpr Route EL = Route::event_loop;
constexpr Route TASK = Route::async_task;

namespace fm = file_manager;
namespace sm = system_monitor;
namespace ss = security_suite;

std::vector<CommandRow> make_rows() {
    // clang-format off
    return {
        // windows and page
        row<Window, Text<"op">, OptF64<"width">, OptF64<"height">>("velto_window_ctl", TASK, commands::velto_window_ctl),
        row<App, Text<"url">, OptF64<"width">, OptF64<"height">, OptText<"label">, OptText<"title">>("velto_open_window", TASK, commands::velto_open_window),
        row<Text<"url">>("velto_open_app_window", EL, commands::velto_open_app_window),
        row<Window>("velto_gate_open", EL, commands::velto_gate_open),
        row<Window>("velto_gate_show", EL, commands::velto_gate_open),  // the same command as velto_gate_open
        row<Window>("velto_app_ready", EL, commands::velto_app_ready),

        // self-update and speech
        row<UpdateSlotP, Text<"filename">, OptU64<"total">, OptText<"signature">>("velto_update_begin", EL, commands::velto_update_begin),
        row<App, UpdateSlotP, Text<"data">>("velto_update_chunk", EL, commands::velto_update_chunk),
        row<App, UpdateSlotP>("velto_update_install", EL, commands::velto_update_install),
        row<Text<"text">, OptText<"lang">, OptF32<"rate">>("tts_speak", EL, commands::tts_speak),
        row<>("tts_stop", EL, commands::tts_stop),
        row<>("tts_available", EL, commands::tts_available),

        // shared sign-in
        row<Window>("velto_signin_state", EL, signin_rows::state),
        row<Window, Text<"access">>("velto_signin_mint", TASK, signin_rows::mint),
        row<Window, Text<"ticket">>("velto_signin_share", TASK, signin_rows::share),
        row<>("velto_signin_forget", TASK, signin_rows::forget),
        row<Window>("velto_signin_forget_here", TASK, signin_rows::forget_here),

        // terminal
        row<App, TerminalP, OptText<"shell">, OptText<"cwd">, OptU16<"cols">, OptU16<"rows">>("pty_spawn", EL, terminal::kAppGate, terminal::commands::pty_spawn),
        row<TerminalP, U32<"id">, Text<"data">>("pty_write", EL, terminal::kAppGate, terminal::commands::pty_write),
        row<TerminalP, U32<"id">, U16<"cols">, U16<"rows">>("pty_resize", EL, terminal::kAppGate, terminal::commands::pty_resize),
        row<TerminalP, U32<"id">>("pty_kill", EL, terminal::kAppGate, terminal::commands::pty_kill),
        row<>("pty_shells", EL, terminal::kAppGate, terminal::commands::pty_shells),

        // file manager (the two replies that grow with a folder are written straight to JSON text)
        row<>("fm_roots", EL, fm::kAppGate, fm::commands::fm_roots),
        row<Text<"path">>("fm_list", EL, fm::kAppGate, fm::commands::fm_list_text),
        row<Text<"path">>("fm_props", EL, fm::kAppGate, fm::commands::fm_props),
        row<Text<"root">, Text<"query">, OptUsize<"limit">>("fm_search", EL, fm::kAppGate, fm::commands::fm_search_text),
        row<Text<"path">>("fm_preview", EL, fm::kAppGate, fm::commands::fm_preview),
        row<Text<"path">>("fm_open", EL, fm::kAppGate, fm::commands::fm_open),
        row<Text<"path">>("fm_new_file", EL, fm::kAppGate, fm::commands::fm_new_file),
        row<Text<"path">>("fm_mkdir", EL, fm::kAppGate, fm::commands::fm_mkdir),
        row<Text<"path">, Text<"name">>("fm_rename", EL, fm::kAppGate, fm::commands::fm_rename),
        row<Texts<"sources">, Text<"dest">>("fm_copy", EL, fm::kAppGate, fm::commands::fm_copy),
        row<Texts<"sources">, Text<"dest">>("fm_move", EL, fm::kAppGate, fm::commands::fm_move),
        row<Texts<"paths">>("fm_trash", EL, fm::kAppGate, fm::commands::fm_trash),

        // system monitor
        row<MonitorP>("sysmon_snapshot", EL, sm::kAppGate, sm::commands::sysmon_snapshot),
        row<MonitorP>("sysmon_processes", EL, sm::kAppGate, sm::commands::sysmon_processes),
        row<MonitorP, U32<"pid">, OptFlag<"tree">>("sysmon_kill", EL, sm::kAppGate, sm::commands::sysmon_kill),
        row<U32<"pid">, Text<"level">>("sysmon_priority", EL, sm::kAppGate, sm::commands::sysmon_priority),
        row<>("sysmon_services", EL, sm::kAppGate, sm::commands::sysmon_services),
        row<>("sysmon_startup", EL, sm::kAppGate, sm::commands::sysmon_startup),
        row<Text<"cmd">>("sysmon_run", EL, sm::kAppGate, sm::commands::sysmon_run),
        row<MonitorP>("sysmon_gpus", EL, sm::kAppGate, sm::commands::sysmon_gpus),
        row<>("sysmon_app_windows", EL, sm::kAppGate, sm::commands::sysmon_app_windows),

        // security suite (the access table grants none of these)
        row<SuiteP, Text<"mode">, OptText<"path">>("av_scan", EL, ss::kAppGate, ss::commands::av_scan),
        row<SuiteP, Text<"path">>("av_quarantine", EL, ss::kAppGate, ss::commands::av_quarantine),
        row<SuiteP, Text<"name">>("av_quarantine_delete", EL, ss::kAppGate, ss::commands::av_quarantine_delete),
        row<SuiteP>("av_quarantine_list", EL, ss::kAppGate, ss::commands::av_quarantine_list),
        row<SuiteP, Text<"name">>("av_quarantine_restore", EL, ss::kAppGate, ss::commands::av_quarantine_restore),
        row<SuiteP>("av_update", EL, ss::kAppGate, ss::commands::av_update),
        row<SuiteP>("status", EL, ss::kAppGate, ss::commands::status),
        row<SuiteP, Text<"path">>("usb_scan", EL, ss::kAppGate, ss::commands::usb_scan),
        row<SuiteP, Text<"path">>("download_check", EL, ss::kAppGate, ss::commands::download_check),
        row<SuiteP>("history", EL, ss::kAppGate, ss::commands::history),
        row<SuiteP>("net_inspect", EL, ss::kAppGate, ss::commands::net_inspect),
        row<SuiteP>("schedule", EL, ss::kAppGate, ss::commands::schedule),
        row<SuiteP, Text<"mode">, Text<"time">>("schedule_add", EL, ss::kAppGate, ss::commands::schedule_add),
        row<SuiteP, Text<"id">>("schedule_remove", EL, ss::kAppGate, ss::commands::schedule_remove),
        row<SuiteP>("exclusions", EL, ss::kAppGate, ss::commands::exclusions),
        row<SuiteP, Text<"path">>("exclusion_add", EL, ss::kAppGate, ss::commands::exclusion_add),
        row<SuiteP, Text<"path">>("exclusion_remove", EL, ss::kAppGate, ss::commands::exclusion_remove),
        row<SuiteP>("shield_folders", EL, ss::kAppGate, ss::commands::shield_folders),
        row<SuiteP, Text<"folder">>("shield_add", EL, ss::kAppGate, ss::commands::shield_add),
        row<SuiteP, Text<"folder">>("shield_remove", EL, ss::kAppGate, ss::commands::shield_remove),
        row<SuiteP, Flag<"on">>("rt_protect", EL, ss::kAppGate, ss::commands::rt_protect),
        row<SuiteP>("fw_rules", EL, ss::kAppGate, ss::commands::fw_rules),
        row<SuiteP, Text<"name">, Text<"action">, OptU16<"port">>("fw_set_rule", EL, ss::kAppGate, ss::commands::fw_set_rule),

        // app installer
        row<InstallerSlotP, Text<"filename">, OptU64<"total">>("velto_sorvan_begin", EL, sorvan::commands::velto_sorvan_begin),
        row<InstallerSlotP, Text<"data">>("velto_sorvan_chunk", EL, sorvan::commands::velto_sorvan_chunk),
        row<InstallerSlotP>("velto_sorvan_cancel", EL, sorvan::commands::velto_sorvan_cancel),
        row<Text<"path">>("velto_sorvan_launch", EL, sorvan::commands::velto_sorvan_launch),
        row<InstallerSlotP, OptText<"kind">>("velto_sorvan_install", TASK, sorvan::commands::velto_sorvan_install),
        row<>("velto_sorvan_installed", TASK, sorvan::commands::velto_sorvan_installed),

        // remote-desktop settings
        row<>("velto_rd_info", TASK, remote::kAppGate, remote::commands::velto_rd_info),
        row<>("velto_rd_start", TASK, remote::kAppGate, remote::commands::velto_rd_start),
        row<>("velto_rd_new_password", TASK, remote::kAppGate, remote::commands::velto_rd_new_password),
        row<Text<"password">>("velto_rd_set_password", TASK, remote::kAppGate, remote::commands::velto_rd_set_password),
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
