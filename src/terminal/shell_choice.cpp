/*
 * Works out what a new terminal starts: window size, shell, arguments, folder and environment, and
 * lists the shells that can be offered. Most choices are functions of their arguments and of what
 * the file system answers; the process environment, the password database and /etc/shells are read
 * only by a few separate helpers whose results can be passed in. Lookup goes by the form of the
 * shell text: absolute and dotted paths are tested directly, and the rest goes through a PATH
 * search that collects a reason for each rejected candidate. No state is kept between calls, and
 * file tests describe only the moment of the call.
 */
#include "shell_choice.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "common/ascii_text.hpp"
#include "common/utf8.hpp"
#include "messages.hpp"

extern char** environ;

namespace velto::terminal {
namespace {

// Columns and rows below these make the shell's line editing unusable.
constexpr uint16_t kMinCols = 10, kMinRows = 2;
constexpr uint16_t kDefaultCols = 100, kDefaultRows = 30;

// A text with a NUL byte names no file: the system would see only its start.
bool has_nul(std::string_view path) {
    return path.find('\0') != std::string_view::npos;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return !has_nul(path) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True for a file of any kind. It follows links, so a dangling link counts as absent, as does a
// path that stat cannot reach for lack of permission.
bool exists(const std::string& path) {
    struct stat st {};
    return !has_nul(path) && ::stat(path.c_str(), &st) == 0;
}

// errno of the execute-permission test, 0 when the path can be executed.
int execute_error(const std::string& path) {
    if (has_nul(path))
        return EINVAL;
    // access() also grants X_OK on a directory that may be searched, so callers that need a
    // program test is_directory first.
    return ::access(path.c_str(), X_OK) == 0 ? 0 : errno;
}

// An empty `dir` adds no slash: "" and "fish" give "fish", which stays relative, while "/usr/bin"
// and "fish" give "/usr/bin/fish".
std::string join_path(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (!out.empty() && out.back() != '/')
        out.push_back('/');
    out.append(name);
    return out;
}

// A relative path taken against `cwd`; an absolute one unchanged.
std::string against(std::string_view cwd, std::string_view path) {
    if (!path.empty() && path.front() == '/')
        return std::string(path);
    return join_path(cwd, path);
}

std::optional<std::string> env_value(const std::vector<std::string>& env, std::string_view name) {
    for (const auto& entry : env) {
        // The "=" must follow the name at once, so "TERM" does not match "TERM_PROGRAM=x". The
        // first matching entry wins, and an empty value is returned as an empty text, not as
        // nothing.
        if (entry.size() >= name.size() + 1 && entry.compare(0, name.size(), name) == 0 &&
            entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    }
    return std::nullopt;
}

bool has_env(const std::vector<std::string>& env, std::string_view name) {
    return std::any_of(env.begin(), env.end(), [&](const std::string& e) {
        return e.size() >= name.size() + 1 && e.compare(0, name.size(), name) == 0 &&
               e[name.size()] == '=';
    });
}

// Overwrites the first entry of that name where it stands and erases later duplicates, so exactly
// one remains; without a match the entry goes to the end.
void set_env(std::vector<std::string>& env, std::string_view name, std::string_view value) {
    std::string entry = std::string(name) + "=" + std::string(value);
    bool replaced = false;
    for (auto it = env.begin(); it != env.end();) {
        if (it->size() >= name.size() + 1 && it->compare(0, name.size(), name) == 0 &&
            (*it)[name.size()] == '=') {
            if (replaced) {
                // erase() already yields the next element, so the increment at the bottom must be
                // skipped or an entry would go unchecked.
                it = env.erase(it);
                continue;
            }
            *it = entry;
            replaced = true;
        }
        ++it;
    }
    if (!replaced)
        env.push_back(std::move(entry));
}

// The last component of a path: trailing slashes and "." components are
// ignored; none for "/", "" and a path ending in "..".
std::optional<std::string_view> last_component(std::string_view path) {
    // Stripping one kind of ending can expose the other, hence the loop: "/usr/bin/fish/./" loses
    // its slash, then "/.", and leaves "/usr/bin/fish", whose last component is "fish". The size
    // test keeps a lone "/" whole.
    for (;;) {
        while (path.size() > 1 && path.back() == '/')
            path.remove_suffix(1);
        if (path.size() >= 2 && path.ends_with("/.")) {
            path.remove_suffix(2);
            continue;
        }
        break;
    }
    if (path.empty() || path == "/" || path == ".")
        return std::nullopt;
    const size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == ".." || last.empty())
        return std::nullopt;
    return last;
}

// Tries the PATH entries in order and returns the first candidate that is executable and not a
// directory. Rejected candidates that exist each leave a reason; absent ones leave none, and the
// closing reason covers the search as a whole.
Result<std::string> search_path(std::string_view shell, std::string_view cwd,
                                const std::vector<std::string>& env) {
    std::vector<std::string> reasons;
    const std::optional<std::string> path_var = env_value(env, "PATH");
    if (path_var) {
        std::string_view rest = *path_var;
        for (;;) {
            const size_t colon = rest.find(':');
            const std::string_view dir = rest.substr(0, colon);
            // An empty PATH entry means `cwd`. With PATH "/usr/bin::bin", cwd "/home/u" and shell
            // "fish" the candidates are "/usr/bin/fish", "/home/u/fish" and "/home/u/bin/fish".
            const std::string candidate = against(cwd, join_path(dir, shell));
            if (is_directory(candidate)) {
                reasons.push_back(messages::reason_is_directory(candidate));
            } else if (execute_error(candidate) == 0) {
                return candidate;
            } else if (exists(candidate)) {
                reasons.push_back(messages::reason_not_executable(candidate));
            }
            // Tested after the candidate, so the last entry is tried too, including the empty one
            // behind a trailing colon.
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
        reasons.push_back(messages::reason_no_candidates(quote_escaped(*path_var)));
    } else {
        reasons.emplace_back(messages::kReasonNoPath);
    }
    std::string joined;
    for (size_t i = 0; i < reasons.size(); ++i) {
        if (i > 0)
            joined += ".\n";
        joined += reasons[i];
    }
    return fail(messages::spawn_search_failed(shell, joined));
}

} // namespace

uint16_t terminal_cols(std::optional<uint16_t> given) {
    // The minimum only raises a given value: 0 or 5 becomes 10 and 120 stays. The default stands
    // in for a missing value, not for a small one.
    return given ? std::max(*given, kMinCols) : kDefaultCols;
}

uint16_t terminal_rows(std::optional<uint16_t> given) {
    return given ? std::max(*given, kMinRows) : kDefaultRows;
}

std::optional<std::string> unicode_env(const char* name) {
    const char* value = ::getenv(name);
    if (!value || !is_valid_utf8(value))
        return std::nullopt;
    return std::string(value);
}

std::string choose_shell(const std::optional<std::string>& requested,
                         const std::optional<std::string>& shell_var) {
    if (requested && !requested->empty())
        return *requested;
    if (shell_var)
        return *shell_var;
    return "/bin/bash";
}

std::vector<std::string> shell_args(std::string_view shell) {
    // A suffix test, so a bare "zsh" and "/usr/bin/zsh" are treated alike, while "/bin/sh" and
    // "dash" get no argument.
    if (shell.ends_with("bash") || shell.ends_with("zsh") || shell.ends_with("fish"))
        return {"-l"};
    return {};
}

std::string choose_cwd(const std::optional<std::string>& requested,
                       const std::optional<std::string>& home_var,
                       const std::optional<std::string>& account_home) {
    // A requested folder that is missing or is not a directory is passed over without an error,
    // and the next choice applies.
    if (requested && is_directory(*requested))
        return *requested;
    if (home_var)
        return *home_var;
    if (account_home)
        return *account_home;
    return "/";
}

std::vector<std::string> shell_environment(std::vector<std::string> inherited,
                                           std::string_view fallback_shell) {
    // An inherited SHELL is kept even when its value is empty; the three terminal variables below
    // replace whatever was inherited.
    if (!has_env(inherited, "SHELL"))
        inherited.push_back("SHELL=" + std::string(fallback_shell));
    set_env(inherited, "TERM", "xterm-256color");
    set_env(inherited, "COLORTERM", "truecolor");
    set_env(inherited, "TERM_PROGRAM", "VeltoTerminal");
    return inherited;
}

std::string fallback_shell_var(const std::optional<std::string>& account_shell) {
    if (account_shell && !account_shell->empty() && execute_error(*account_shell) == 0)
        return *account_shell;
    return "/bin/sh";
}

std::vector<std::string> process_environment() {
    std::vector<std::string> env;
    // `environ` itself can be null, for instance after clearenv(), which gives an empty list.
    for (char** e = environ; e && *e; ++e)
        env.emplace_back(*e);
    return env;
}

Account current_account() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means the buffer was too small for the entry, so it is doubled and the call repeated.
    // From 16384 bytes that takes six doublings to reach 1 MiB, where a last attempt is made and
    // the loop ends.
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    Account account;
    // The fields of `found` point into `buffer`, so they are copied into `account` before it goes
    // away. Without an entry both members stay unset.
    if (found) {
        if (found->pw_dir && is_valid_utf8(found->pw_dir))
            account.home = found->pw_dir;
        if (found->pw_shell)
            account.shell = found->pw_shell;
    }
    return account;
}

Result<std::string> find_program(std::string_view shell, std::string_view cwd,
                                 const std::vector<std::string>& env) {
    if (has_nul(shell))
        return os_error(EINVAL);
    if (shell.starts_with("/")) {
        const std::string path(shell);
        // Comes before the execute test, which a searchable directory would pass.
        if (is_directory(path))
            return fail(messages::spawn_is_directory(shell));
        if (const int err = execute_error(path); err != 0) {
            if (err == ENOENT)
                return fail(messages::spawn_missing(shell, err), err);
            return fail(messages::spawn_not_executable(shell, err), err);
        }
        return path;
    }
    if (shell.starts_with("./") || shell.starts_with("../")) {
        const std::string path = join_path(cwd, shell);
        if (is_directory(path))
            return fail(messages::spawn_is_directory(shell));
        if (const int err = execute_error(path); err != 0) {
            if (err == ENOENT)
                return fail(messages::spawn_relative_missing(shell), err);
            return fail(messages::spawn_relative_not_executable(shell), err);
        }
        return path;
    }
    // A name with an inner slash such as "tools/fish" also lands here and is appended to each PATH
    // entry.
    return search_path(shell, cwd, env);
}

std::string quote_escaped(std::string_view text) {
    std::string out = "\"";
    size_t i = 0;
    while (i < text.size()) {
        const Utf8Check check = check_utf8(text.substr(i));
        const size_t valid_end = i + check.valid_up_to;
        // Going byte by byte cannot split a character: the bytes of multi-byte UTF-8 characters
        // are all 0x80 or above, so they match no case and are copied as they are.
        for (; i < valid_end; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    std::array<char, 16> buf{};
                    std::snprintf(buf.data(), buf.size(), "\\u{%x}", unsigned(c));
                    out += buf.data();
                } else {
                    out.push_back(char(c));
                }
            }
        }
        if (i >= text.size())
            break;
        // The invalid (or truncated) bytes, each written as \xHH.
        const size_t bad = check.incomplete ? text.size() - i : check.error_len;
        // `i` moves along with `k`, so the next round checks the text behind the bad bytes afresh.
        // A truncated ending takes all that remains, which finishes the outer loop.
        for (size_t k = 0; k < bad; ++k, ++i) {
            std::array<char, 8> buf{};
            std::snprintf(buf.data(), buf.size(), "\\x%02X",
                          unsigned(static_cast<unsigned char>(text[i])));
            out += buf.data();
        }
    }
    out.push_back('"');
    return out;
}

void add_shell_entry(std::set<std::string>& seen, std::vector<ShellEntry>& list,
                     const std::string& path) {
    if (!exists(path))
        return;
    // Compares path texts, not files: "/bin/bash" and "/usr/bin/bash" are both listed even if one
    // links to the other, and both then have the id "bash".
    if (!seen.insert(path).second)
        return;
    const std::optional<std::string_view> last = last_component(path);
    const std::string id = lossy_utf8(last ? *last : std::string_view(path));
    list.push_back(ShellEntry{id, id, path});
}

std::vector<std::string> parse_etc_shells(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        const std::string_view line = trim(text.substr(0, lf));
        // A last line without a line feed empties `text` and so ends the loop after it has been
        // handled.
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
        if (line.empty() || line.front() != '/')
            continue;
        if (line.find("nologin") != std::string_view::npos ||
            line.find("/usr/bin/sh") != std::string_view::npos || line.ends_with("/rbash"))
            continue;
        out.emplace_back(line);
    }
    return out;
}

std::vector<ShellEntry> list_shells(const std::optional<std::string>& shell_var,
                                    std::string_view etc_shells) {
    std::set<std::string> seen;
    std::vector<ShellEntry> list;
    // Added first so that it leads the list; if /etc/shells names the same path again, `seen`
    // drops the repeat.
    add_shell_entry(seen, list, shell_var.value_or("/bin/bash"));
    for (const std::string& path : parse_etc_shells(etc_shells))
        add_shell_entry(seen, list, path);
    return list;
}

std::string read_etc_shells() {
    std::ifstream in("/etc/shells", std::ios::binary);
    if (!in)
        return {};
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // One invalid byte anywhere discards the whole text, not just its line; list_shells then has
    // only its first candidate to offer.
    if (in.bad() || !is_valid_utf8(text))
        return {};
    return text;
}

} // namespace velto::terminal
