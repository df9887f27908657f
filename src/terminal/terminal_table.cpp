#include "terminal_table.hpp"

#include "common/write_all.hpp"
#include "messages.hpp"
#include "pty_reader.hpp"
#include "shell_choice.hpp"

namespace velto::terminal {

void TerminalEntry::release() {
    master.reset();
    if (program) {
        program->release_writer();
        // With a reader still running, the handle stays with it until it has
        // reaped the program; else it goes now (Child's own reaper).
        program.reset();
    }
}

Result<uint32_t> store_entry(TerminalTable& table, TerminalEntry entry) {
    auto guard = VELTO_TRY(table.lock(messages::kBusy));
    const uint32_t id = ++guard->last_id; // unsigned: wraps from 4294967295 to 0
    guard->entries.insert_or_assign(id, std::move(entry));
    return id;
}

Result<Spawned> spawn_pty(TerminalTable& table, EventSink& events, const SpawnRequest& request) {
    PtyPair pair = VELTO_TRY(open_pty(terminal_cols(request.cols), terminal_rows(request.rows)));

    const std::string shell = choose_shell(request.shell, unicode_env("SHELL"));
    const Account account = current_account();
    Command command;
    command.cwd = choose_cwd(request.cwd, unicode_env("HOME"), account.home);
    command.env = shell_environment(process_environment(), fallback_shell_var(account.shell));
    command.program = VELTO_TRY(find_program(shell, command.cwd, command.env));
    command.argv.push_back(shell);
    for (std::string& arg : shell_args(shell))
        command.argv.push_back(std::move(arg));

    Child child = VELTO_TRY(spawn_on_slave(command, pair.slave.get()));
    // From here the master side reports the end once the shell and whatever
    // it started have let go of the slave side.
    pair.slave.reset();

    // On any failure below the shell is ended and its terminal closed.
    auto reader = duplicate_fd(pair.master.get());
    if (!reader) {
        (void)child.kill();
        return reader.error();
    }
    auto writer_fd = duplicate_fd(pair.master.get());
    if (!writer_fd) {
        (void)child.kill();
        return writer_fd.error();
    }
    // Made while nothing can have reaped the shell, so that its exit watch
    // names the shell itself.
    auto program = std::make_shared<TerminalProgram>(
        std::move(child), std::make_shared<PtyWriter>(std::move(*writer_fd)));
    const auto stored = store_entry(table, TerminalEntry(std::move(pair.master), program));
    if (!stored) {
        program->kill();
        return stored.error();
    }
    const uint32_t id = *stored;

    if (auto started = start_reader_thread(events, std::move(*reader), id, program); !started) {
        // The page is never given an id whose events would not come.
        std::optional<TerminalEntry> removed;
        if (auto guard = table.lock(messages::kBusy)) {
            if (auto node = (*guard)->entries.extract(id))
                removed.emplace(std::move(node.mapped()));
        }
        program->kill();
        return started.error();
    }
    return Spawned{id, shell};
}

Result<void> write_pty(TerminalTable& table, uint32_t id, std::string_view data) {
    // The table lock is held throughout: neither the writer nor the master
    // side waits for the shell, and so the master side cannot be closed
    // under the write.
    auto guard = VELTO_TRY(table.lock(messages::kBusy));
    const auto it = guard->entries.find(id);
    if (it == guard->entries.end())
        return fail(std::string(messages::kNoSuchTerminal));
    TerminalEntry& entry = it->second;
    if (entry.program)
        if (auto handed = entry.program->write(data))
            return *handed;
    // The program has ended and its writer is gone; the master side is
    // non-blocking, so a full terminal refuses at once.
    return write_all(entry.master.get(), data);
}

Result<void> resize_pty(TerminalTable& table, uint32_t id, uint16_t cols, uint16_t rows) {
    auto guard = VELTO_TRY(table.lock(messages::kBusy));
    const auto it = guard->entries.find(id);
    if (it == guard->entries.end())
        return fail(std::string(messages::kNoSuchTerminal));
    return set_window_size(it->second.master.get(), terminal_cols(cols), terminal_rows(rows));
}

Result<void> kill_pty(TerminalTable& table, uint32_t id) {
    auto guard = VELTO_TRY(table.lock(messages::kBusy));
    auto node = guard->entries.extract(id);
    if (!node)
        return {};
    if (node.mapped().program)
        node.mapped().program->kill();
    node.mapped().release();
    return {};
}

} // namespace velto::terminal
