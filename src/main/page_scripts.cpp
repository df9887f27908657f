#include "main/page_scripts.hpp"

#include <cstdio>
#include <cstdlib>

#include "common/ascii_text.hpp"
#include "common/utf8.hpp"

namespace velto::embedded {
extern const unsigned char desktop_bridge_js[];
extern const std::size_t desktop_bridge_js_size;
} // namespace velto::embedded

namespace velto::shell {

std::string script_string_literal(std::string_view text) {
    // WebKit takes a page script as UTF-8 and drops the whole script when any of
    // it is not: bytes that are not UTF-8 (a start address from the command line
    // may hold any) are written as U+FFFD, as the URL parser reads them for the
    // address the window loads.
    std::string repaired;
    if (!is_valid_utf8(text)) {
        repaired = lossy_utf8(text);
        text = repaired;
    }
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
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
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                out += buf;
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back('"');
    return out;
}

std::string ui_language(const EnvLookup& env) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = env(name);
        if (!value || !is_valid_utf8(*value))
            continue;
        std::string part = ascii_lower(value->substr(0, value->find_first_of("_.-@")));
        if (part.size() == 2)
            return part;
    }
    return {};
}

std::string ui_language() {
    return ui_language([](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v)
            return std::nullopt;
        return std::string(v);
    });
}

std::string splash_script(std::string_view ui_lang) {
    return "window.__VT_LANG=" + script_string_literal(ui_lang) + ";";
}

std::string main_script(std::string_view start_address, std::string_view ui_lang,
                        std::string_view bridge) {
    std::string s = "window.__VT_PANEL_URL=" + script_string_literal(start_address) + ";\n";
    s += "window.__VT_BOOT_LANG=" + script_string_literal(ui_lang) + ";\n";
    s += "window.__VT_SHELL_GATE=false;\n";
    s += bridge;
    return s;
}

std::string opened_window_script(std::string_view parsed_compiled_address,
                                 std::string_view bridge) {
    std::string s = "window.__VT_PANEL_URL=\"";
    for (char c : parsed_compiled_address) {
        if (c == '"' || c == '\\')
            s.push_back('\\');
        s.push_back(c);
    }
    s += "\";\n";
    s += bridge;
    return s;
}

std::string_view desktop_bridge_script() {
    return {reinterpret_cast<const char*>(embedded::desktop_bridge_js),
            embedded::desktop_bridge_js_size};
}

} // namespace velto::shell
