#include "main/command_table.hpp"

#include <mutex>

namespace velto::shell {


namespace {

using namespace pending_state;
using UpdateSlotP = State<UpdateSlot, "slot">;
using InstallerSlotP = State<InstallerSlot, "slot">;
using TerminalP = State<TerminalTable, "state">;
using MonitorP = State<SystemMonitorState, "state">;
using SuiteP = State<SecuritySuiteState, "state">;
constexpr Route EL = Route::event_loop;
constexpr Route TASK = Route::async_task;

std::vector<CommandRow> make_rows() {
    // clang-format off
    return {
        // windows and page
        row<Window, Text<"op">, OptF64<"width">, OptF64<"height">>("velto_window_ctl", TASK, not_implemented),
        row<App, Text<"url">, OptF64<"width">, OptF64<"height">, OptText<"label">, OptText<"title">>("velto_open_window", TASK, not_implemented),
        row<Text<"url">>("velto_open_app_window", EL, not_implemented),
        row<Window>("velto_gate_open", EL, not_implemented),
        row<Window>("velto_gate_show", EL, not_implemented),  // the same command as velto_gate_open
        row<Window>("velto_app_ready", EL, not_implemented),

        // self-update and speech
        row<UpdateSlotP, Text<"filename">, OptU64<"total">>("velto_update_begin", EL, not_implemented),
        row<App, UpdateSlotP, Text<"data">>("velto_update_chunk", EL, not_implemented),
        row<App, UpdateSlotP>("velto_update_install", EL, not_implemented),
        row<Text<"text">, OptText<"lang">, OptF32<"rate">>("tts_speak", EL, not_implemented),
        row<>("tts_stop", EL, not_implemented),
        row<>("tts_available", EL, not_implemented),

        // shared sign-in
        row<Window>("velto_signin_state", EL, not_implemented),
        row<Window, Text<"access">>("velto_signin_mint", TASK, not_implemented),
        row<Window, Text<"ticket">>("velto_signin_share", TASK, not_implemented),
        row<>("velto_signin_forget", TASK, not_implemented),
        row<Window>("velto_signin_forget_here", TASK, not_implemented),

        // terminal
        row<App, TerminalP, OptText<"shell">, OptText<"cwd">, OptU16<"cols">, OptU16<"rows">>("pty_spawn", EL, not_implemented),
        row<TerminalP, U32<"id">, Text<"data">>("pty_write", EL, not_implemented),
        row<TerminalP, U32<"id">, U16<"cols">, U16<"rows">>("pty_resize", EL, not_implemented),
        row<TerminalP, U32<"id">>("pty_kill", EL, not_implemented),
        row<>("pty_shells", EL, not_implemented),

        // file manager
        row<>("fm_roots", EL, not_implemented),
        row<Text<"path">>("fm_list", EL, not_implemented),
        row<Text<"path">>("fm_props", EL, not_implemented),
        row<Text<"root">, Text<"query">, OptUsize<"limit">>("fm_search", EL, not_implemented),
        row<Text<"path">>("fm_preview", EL, not_implemented),
        row<Text<"path">>("fm_open", EL, not_implemented),
        row<Text<"path">>("fm_new_file", EL, not_implemented),
        row<Text<"path">>("fm_mkdir", EL, not_implemented),
        row<Text<"path">, Text<"name">>("fm_rename", EL, not_implemented),
        row<Texts<"sources">, Text<"dest">>("fm_copy", EL, not_implemented),
        row<Texts<"sources">, Text<"dest">>("fm_move", EL, not_implemented),
        row<Texts<"paths">>("fm_trash", EL, not_implemented),

        // system monitor
        row<MonitorP>("sysmon_snapshot", EL, not_implemented),
        row<MonitorP>("sysmon_processes", EL, not_implemented),
        row<MonitorP, U32<"pid">, OptFlag<"tree">>("sysmon_kill", EL, not_implemented),
        row<U32<"pid">, Text<"level">>("sysmon_priority", EL, not_implemented),
        row<>("sysmon_services", EL, not_implemented),
        row<>("sysmon_startup", EL, not_implemented),
        row<Text<"cmd">>("sysmon_run", EL, not_implemented),
        row<MonitorP>("sysmon_gpus", EL, not_implemented),
        row<>("sysmon_app_windows", EL, not_implemented),

        // security suite (the access table grants none of these)
        row<SuiteP, Text<"mode">, OptText<"path">>("av_scan", EL, not_implemented),
        row<SuiteP, Text<"path">>("av_quarantine", EL, not_implemented),
        row<SuiteP, Text<"name">>("av_quarantine_delete", EL, not_implemented),
        row<SuiteP>("av_quarantine_list", EL, not_implemented),
        row<SuiteP, Text<"name">>("av_quarantine_restore", EL, not_implemented),
        row<SuiteP>("av_update", EL, not_implemented),
        row<SuiteP>("status", EL, not_implemented),
        row<SuiteP, Text<"path">>("usb_scan", EL, not_implemented),
        row<SuiteP, Text<"path">>("download_check", EL, not_implemented),
        row<SuiteP>("history", EL, not_implemented),
        row<SuiteP>("net_inspect", EL, not_implemented),
        row<SuiteP>("schedule", EL, not_implemented),
        row<SuiteP, Text<"mode">, Text<"time">>("schedule_add", EL, not_implemented),
        row<SuiteP, Text<"id">>("schedule_remove", EL, not_implemented),
        row<SuiteP>("exclusions", EL, not_implemented),
        row<SuiteP, Text<"path">>("exclusion_add", EL, not_implemented),
        row<SuiteP, Text<"path">>("exclusion_remove", EL, not_implemented),
        row<SuiteP>("shield_folders", EL, not_implemented),
        row<SuiteP, Text<"folder">>("shield_add", EL, not_implemented),
        row<SuiteP, Text<"folder">>("shield_remove", EL, not_implemented),
        row<SuiteP, Flag<"on">>("rt_protect", EL, not_implemented),
        row<SuiteP>("fw_rules", EL, not_implemented),
        row<SuiteP, Text<"name">, Text<"action">, OptU16<"port">>("fw_set_rule", EL, not_implemented),

        // app installer
        row<InstallerSlotP, Text<"filename">, OptU64<"total">>("velto_sorvan_begin", EL, not_implemented),
        row<InstallerSlotP, Text<"data">>("velto_sorvan_chunk", EL, not_implemented),
        row<InstallerSlotP>("velto_sorvan_cancel", EL, not_implemented),
        row<Text<"path">>("velto_sorvan_launch", EL, not_implemented),
        row<InstallerSlotP, OptText<"kind">>("velto_sorvan_install", TASK, not_implemented),
        row<>("velto_sorvan_installed", TASK, not_implemented),

        // remote-desktop settings
        row<>("velto_rd_info", TASK, not_implemented),
        row<>("velto_rd_start", TASK, not_implemented),
        row<>("velto_rd_new_password", TASK, not_implemented),
        row<Text<"password">>("velto_rd_set_password", TASK, not_implemented),
    };
    // clang-format on
}

struct Table {
    std::vector<CommandRow> rows = make_rows();
    std::vector<const CommandRow*> by_name;  // sorted by name bytes
    Table() {
        for (const auto& r : rows)
            by_name.push_back(&r);
        std::sort(by_name.begin(), by_name.end(), [](auto* a, auto* b) { return a->name < b->name; });
    }
};

const Table& table() {
    static const Table t;
    return t;
}

}  // namespace

std::span<const CommandRow> command_rows() { return table().rows; }

const CommandRow* find_command(std::string_view name) {
    const auto& index = table().by_name;
    auto it = std::lower_bound(index.begin(), index.end(), name,
                               [](const CommandRow* r, std::string_view n) { return r->name < n; });
    return it != index.end() && (*it)->name == name ? *it : nullptr;
}

}  // namespace velto::shell
