#pragma once
// The page scripts the shell puts before every page of its windows.

#include <string>
#include <string_view>

#include "main/display_name.hpp"

namespace velto::shell {

// A double-quoted script string literal: '"' and '\' get a backslash; tab, CR and
// LF become \t, \r, \n; any other control character becomes \u{hex}. Always valid
// UTF-8: each maximal invalid subpart of `text` becomes U+FFFD.
std::string script_string_literal(std::string_view text);

// The user-interface language: the part before the first '_', '.', '-' or '@' of
// the first of LC_ALL, LC_MESSAGES, LANG whose part, lower-cased, is two bytes.
// Empty when none qualifies.
std::string ui_language(const EnvLookup& env);
std::string ui_language();

// "window.__VT_LANG=<literal>;"
std::string splash_script(std::string_view ui_lang);

// The main window's script: the panel address, the boot language, the shell gate
// flag, then the desktop bridge.
std::string main_script(std::string_view start_address, std::string_view ui_lang,
                        std::string_view bridge);

// The script of a window the page opens: the compiled-in panel address (parsed
// form, quotes and backslashes escaped), then the desktop bridge.
std::string opened_window_script(std::string_view parsed_compiled_address, std::string_view bridge);

// The desktop bridge script, compiled in.
std::string_view desktop_bridge_script();

} // namespace velto::shell
