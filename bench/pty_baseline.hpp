#pragma once
// What the terminal benchmarks share: the program file that produces their
// output, and their baseline, plain blocking reads of a pseudo-terminal that
// runs the same program.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/pty.hpp"
#include "terminal/pty_reader.hpp"

namespace velto::bench {

// Writes a program file (in a new private temporary folder) that runs the
// shell command line `program`, so that the baseline and the measured side
// start the same thing, with no shell start-up, prompt or echo in the output.
inline std::string write_program_file(std::string_view program) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velto-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    const std::string path = tmpl + "/produce";
    std::ofstream(path) << "#!/bin/sh\nexec /bin/sh -c '" << program << "'\n";
    std::filesystem::permissions(path, std::filesystem::perms(0755));
    return path;
}

// Runs `program_file` on a new 100 x 30 pseudo-terminal and reads it with
// plain blocking reads of the reader's buffer size until hang-up. Returns the
// bytes read; `seconds` gets the time from the program's start to the end.
inline uint64_t read_raw(const std::string& program_file, double* seconds) {
    using namespace velto::terminal;
    using Clock = std::chrono::steady_clock;
    auto pair = open_pty(100, 30);
    if (!pair)
        throw std::runtime_error(pair.error().text);
    const int flags = ::fcntl(pair->master.get(), F_GETFL);
    ::fcntl(pair->master.get(), F_SETFL, flags & ~O_NONBLOCK);
    Command cmd{program_file, {program_file}, "/", {"PATH=/usr/bin:/bin", "TERM=xterm-256color"}};
    const auto start = Clock::now();
    auto child = spawn_on_slave(cmd, pair->slave.get());
    if (!child)
        throw std::runtime_error(child.error().text);
    pair->slave.reset();
    std::vector<char> buffer(kReadBufferSize);
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(pair->master.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += uint64_t(n);
    }
    *seconds = std::chrono::duration<double>(Clock::now() - start).count();
    (void)child->kill();
    return total;
}

} // namespace velto::bench
