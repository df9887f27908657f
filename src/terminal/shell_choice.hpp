#pragma once
// Which program a new terminal runs, where, with which environment, and the
// list of shells offered to the page. The choices take their inputs as
// values (the process environment is read by the *_from_process helpers) so
// that they can be tested with any environment.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace velto::terminal {

// Window size of a new or resized terminal: columns at least 10 (100 when
// not given), rows at least 2 (30 when not given).
uint16_t terminal_cols(std::optional<uint16_t> given);
uint16_t terminal_rows(std::optional<uint16_t> given);

// A variable of the process environment, or nothing when it is unset or not
// valid UTF-8.
std::optional<std::string> unicode_env(const char* name);

// The requested shell when given and not empty; else `shell_var` (even when
// empty); else "/bin/bash".
std::string choose_shell(const std::optional<std::string>& requested,
                         const std::optional<std::string>& shell_var);

// {"-l"} when the shell text ends with "bash", "zsh" or "fish", else {}.
std::vector<std::string> shell_args(std::string_view shell);

// The requested folder when it is an existing directory (links followed);
// else `home_var` untested; else the account's home; else "/".
std::string choose_cwd(const std::optional<std::string>& requested,
                       const std::optional<std::string>& home_var,
                       const std::optional<std::string>& account_home);

// The shell's environment: `inherited` ("NAME=value" each) with SHELL added
// when absent (`fallback_shell`), and TERM, COLORTERM and TERM_PROGRAM set.
std::vector<std::string> shell_environment(std::vector<std::string> inherited,
                                           std::string_view fallback_shell);

// The SHELL value added to an environment without one: the account's login
// shell when it can be executed, else "/bin/sh".
std::string fallback_shell_var(const std::optional<std::string>& account_shell);

// The process's environment as "NAME=value" texts.
std::vector<std::string> process_environment();

struct Account {
    std::optional<std::string> home;
    std::optional<std::string> shell;
};
// The password-database entry of the real user id, as far as it is found.
Account current_account();

// The path to execute for `shell`, or the lookup failure text: absolute
// paths are taken as they are, "./" and "../" against `cwd`, anything else
// is searched in the PATH of `env` (relative entries against `cwd`).
Result<std::string> find_program(std::string_view shell, std::string_view cwd,
                                 const std::vector<std::string>& env);

// `text` in double quotes with backslash escapes: \" \\ \t \r \n \0, other
// control characters as \u{hex}, bytes that are not UTF-8 as \xHH.
std::string quote_escaped(std::string_view text);

struct ShellEntry {
    std::string id;   // last component of path (lossy UTF-8); the whole path if none
    std::string name; // same as id
    std::string path;
    bool operator==(const ShellEntry&) const = default;
};

// Appends an entry for `path` when stat (following links) succeeds and the
// path text was not seen before.
void add_shell_entry(std::set<std::string>& seen, std::vector<ShellEntry>& list,
                     const std::string& path);

// The usable lines of an /etc/shells text, trimmed, in file order: lines that
// are empty, do not begin with "/", contain "nologin" or "/usr/bin/sh", or
// end with "/rbash" are left out.
std::vector<std::string> parse_etc_shells(std::string_view text);

// SHELL (or "/bin/bash" when unset) first, then the usable lines of
// `etc_shells`, each existing path once.
std::vector<ShellEntry> list_shells(const std::optional<std::string>& shell_var,
                                    std::string_view etc_shells);

// "/etc/shells" as text; empty when it cannot be read or is not valid UTF-8.
std::string read_etc_shells();

} // namespace velto::terminal
