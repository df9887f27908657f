#include "terminal_table.hpp"

#include "messages.hpp"
#include "pty_reader.hpp"
#include "shell_choice.hpp"

namespace velto::terminal {

void TerminalEntry::release() {
    master.reset();
    if (writer) {
        // Closed now even if a write in progress still holds a reference.
        writer->close();
        writer.reset();
    }
    child.release();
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
    TerminalEntry entry(std::move(pair.master), std::make_shared<PtyWriter>(std::move(*writer_fd)),
                        std::move(child));

    uint32_t id = 0;
    {
        auto guard = table.lock(messages::kBusy);
        if (!guard) {
            (void)entry.child.kill();
            return guard.error();
        }
        id = ++(*guard)->last_id;
        (*guard)->entries.insert_or_assign(id, std::move(entry));
    }

    if (auto started = start_reader_thread(events, std::move(*reader), id); !started) {
        // The page is never given an id whose events would not come.
        std::optional<TerminalEntry> removed;
        if (auto guard = table.lock(messages::kBusy)) {
            if (auto node = (*guard)->entries.extract(id))
                removed.emplace(std::move(node.mapped()));
        }
        if (removed)
            (void)removed->child.kill();
        return started.error();
    }
    return Spawned{id, shell};
}

Result<void> write_pty(TerminalTable& table, uint32_t id, std::string_view data) {
    std::shared_ptr<PtyWriter> writer;
    {
        auto guard = VELTO_TRY(table.lock(messages::kBusy));
        const auto it = guard->entries.find(id);
        if (it == guard->entries.end() || !it->second.writer)
            return fail(std::string(messages::kNoSuchTerminal));
        writer = it->second.writer;
    }
    // Outside the table lock: other terminals and commands go on meanwhile.
    return writer->write(data);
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
    (void)node.mapped().child.kill();
    node.mapped().release();
    return {};
}

} // namespace velto::terminal
