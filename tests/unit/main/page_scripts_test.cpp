/*
 * Checks the text of the scripts that are put into pages. script_string_literal turns arbitrary
 * bytes into a quoted JavaScript string, and the builders for the splash, main and opened windows
 * use such literals to set window variables, with the bridge code after them where it is given.
 * The tests compare whole strings, so the order of the assignments, the line breaks and the
 * semicolons are part of what is fixed. The language for these scripts comes from ui_language,
 * which reads the locale variables through a lookup function.
 */
#include <map>

#include <gtest/gtest.h>

#include "main/page_scripts.hpp"

namespace velto::shell {
namespace {

TEST(PageScripts, StringLiteralsEscapeWhatScriptsNeed) {
    EXPECT_EQ(script_string_literal("fa"), "\"fa\"");
    EXPECT_EQ(script_string_literal(""), "\"\"");
    EXPECT_EQ(script_string_literal("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(script_string_literal("\t\r\n"), "\"\\t\\r\\n\"");
    EXPECT_EQ(script_string_literal(std::string("\x01\x1f\x7f", 3)), "\"\\u{1}\\u{1f}\\u{7f}\"");
    EXPECT_EQ(script_string_literal("</script>\xD8\xA7"), "\"</script>\xD8\xA7\"");
}

// WebKit drops a whole page script that is not UTF-8, so a literal is UTF-8 for any
// bytes: each maximal invalid subpart becomes U+FFFD.
TEST(PageScripts, StringLiteralsAreUtf8ForAnyBytes) {
    const std::string r = "\xEF\xBF\xBD"; // U+FFFD
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // The number of U+FFFD follows from how far the bytes form a valid start. E2 82 begins a
    // three-byte character and becomes one. ED may not be followed by A0, so ED A0 80 becomes
    // three. C0 starts no valid character, so C0 AF becomes two.
    const Case cases[] = {
        {"bytes of no sequence", "q=\xFF\xFE", "\"q=" + r + r + "\""},
        {"sequence cut short at the end", "a\xE2\x82", "\"a" + r + "\""},
        {"sequence cut short in the middle", "\xE2\x82z", "\"" + r + "z\""},
        {"surrogate half", "\xED\xA0\x80", "\"" + r + r + r + "\""},
        {"overlong slash", "\xC0\xAF", "\"" + r + r + "\""},
        {"beside escaped characters", "\"\xFF\n", "\"\\\"" + r + "\\n\""},
        {"valid text kept", "\xD8\xA7\xF0\x9F\x98\x80", "\"\xD8\xA7\xF0\x9F\x98\x80\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(script_string_literal(c.text), c.expected);
    }
    // The same repair must reach the finished script: two stray bytes in the address become two
    // U+FFFD, and the rest stays intact.
    std::string main = main_script("https://web.velto.example/app/work?q=\xFF\xFE", "", "B");
    EXPECT_EQ(main, "window.__VT_PANEL_URL=\"https://web.velto.example/app/work?q=" + r + r +
                        "\";\nwindow.__VT_BOOT_LANG=\"\";\nwindow.__VT_SHELL_GATE=false;\nB");
}

TEST(PageScripts, UiLanguageIsTheFirstTwoLetterLocalePart) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        Env env;
        const char* expected;
    };
    // LC_ALL, LC_MESSAGES and LANG are tried in that order. The part before _, - , . or @ counts
    // only if it has two letters, and is lowered. An unusable value does not end the search:
    // "C.UTF-8" passes on to LANG, where "DE_de" gives "de". If none fits, the result is empty.
    const Case cases[] = {
        {"LC_ALL Persian", {{"LC_ALL", "fa_IR.UTF-8"}}, "fa"},
        {"one-letter part skipped", {{"LC_MESSAGES", "C.UTF-8"}, {"LANG", "DE_de"}}, "de"},
        {"empty LC_ALL skipped", {{"LC_ALL", ""}, {"LC_MESSAGES", "en_US"}}, "en"},
        {"three letters do not count", {{"LANG", "fas_IR"}}, ""},
        {"LANGUAGE is not consulted", {{"LANGUAGE", "fa"}}, ""},
        {"modifier ends the part", {{"LANG", "sr@latin"}}, "sr"},
        {"dash ends the part", {{"LANG", "pt-BR"}}, "pt"},
        {"invalid UTF-8 skipped", {{"LC_ALL", "\xFF\xFE"}, {"LANG", "ar_EG"}}, "ar"},
        {"nothing set", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got = ui_language([&](const char* k) -> std::optional<std::string> {
            auto it = c.env.find(k);
            if (it == c.env.end())
                return std::nullopt;
            return it->second;
        });
        EXPECT_EQ(got, c.expected);
    }
}

TEST(PageScripts, WindowScriptsHaveTheirExactForm) {
    EXPECT_EQ(splash_script("fa"), "window.__VT_LANG=\"fa\";");
    EXPECT_EQ(splash_script(""), "window.__VT_LANG=\"\";");
    // Quotes in the address are escaped, so they cannot end the literal early. The bridge code
    // follows unquoted, as code.
    EXPECT_EQ(main_script("https://web.velto.example/app/work?x=\"1\"", "en", "BRIDGE"),
              "window.__VT_PANEL_URL=\"https://web.velto.example/app/work?x=\\\"1\\\"\";\n"
              "window.__VT_BOOT_LANG=\"en\";\n"
              "window.__VT_SHELL_GATE=false;\n"
              "BRIDGE");
    EXPECT_EQ(opened_window_script("https://web.velto.example/app/work?standalone=1", "B"),
              "window.__VT_PANEL_URL=\"https://web.velto.example/app/work?standalone=1\";\nB");
    EXPECT_NE(desktop_bridge_script().find("__VELTO_DESKTOP_BRIDGE_INSTALLED__"),
              std::string_view::npos);
    // The placeholder for the domain must not remain in the bridge script.
    EXPECT_EQ(desktop_bridge_script().find("@VELTO_DOMAIN@"), std::string_view::npos);
}

} // namespace
} // namespace velto::shell
