/*
 * Checks which of two application names is chosen from the environment, and the language test for
 * single tags. The environment is passed as a lookup function, so each case supplies its own
 * variables through a map and the real environment of the process is not touched. The locale is
 * settled first, and only then may the LANGUAGE list override it.
 */
#include <map>

#include <gtest/gtest.h>

#include "main/display_name.hpp"
#include "shared_signin/locale.hpp"

namespace velto::shell {
namespace {

using Env = std::map<std::string, std::string>;

// A missing key gives nullopt, while a key set to blank text gives that text, so the code under
// test must itself treat blank as absent.
std::string name_for(const Env& env) {
    return app_display_name([&](const char* key) -> std::optional<std::string> {
        auto it = env.find(key);
        if (it == env.end())
            return std::nullopt;
        return it->second;
    });
}

TEST(DisplayName, FollowsTheMessageLocaleAndLanguageList) {
    const std::string fa(kPersianName), en(kLatinName);
    struct Case {
        const char* name;
        Env env;
        std::string expected;
    };
    // The first usable variable of LC_ALL, LC_MESSAGES and LANG sets the locale. If none is set,
    // or it is C or POSIX, LANGUAGE is ignored. Otherwise its first non-blank entry decides alone:
    // "en:fa" gives the Latin name, ": fa" the Persian one, and "::" leaves the choice to the
    // locale.
    const Case cases[] = {
        {"nothing set", {}, en},
        {"Persian LANG", {{"LANG", "fa_IR.UTF-8"}}, fa},
        {"LC_ALL comes first", {{"LC_ALL", "en_US.UTF-8"}, {"LANG", "fa_IR.UTF-8"}}, en},
        {"blank LC_ALL is absent", {{"LC_ALL", "  "}, {"LANG", "fa_IR"}}, fa},
        {"LC_MESSAGES before LANG", {{"LC_MESSAGES", "fa_IR"}, {"LANG", "en_US"}}, fa},
        {"C locale switches LANGUAGE off", {{"LANG", "C.UTF-8"}, {"LANGUAGE", "fa"}}, en},
        {"POSIX", {{"LANG", "POSIX"}, {"LANGUAGE", "fa"}}, en},
        {"plain C", {{"LANG", "C"}}, en},
        {"first LANGUAGE entry decides", {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fa:en"}}, fa},
        {"later Persian entry does not count",
         {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "en:fa"}},
         en},
        {"empty pieces are skipped", {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", ": fa"}}, fa},
        {"no usable entry: the locale decides", {{"LANG", "fa_IR"}, {"LANGUAGE", "::"}}, fa},
        {"upper case", {{"LANG", "FA_IR"}}, fa},
        {"three-letter tag", {{"LANG", "Fas"}}, fa},
        {"modifier", {{"LANG", "fa-IR@latin"}}, fa},
        {"far is not Persian", {{"LANG", "far"}}, en},
        {"LANGUAGE alone", {{"LANGUAGE", "fa"}}, en},
        {"invalid UTF-8 counts as absent", {{"LC_ALL", "\xFF"}, {"LANG", "fa_IR"}}, fa},
        {"trimmed locale", {{"LANG", " fa_IR "}}, fa},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(name_for(c.env), c.expected);
    }
    // Counts UTF-8 bytes, not letters, and so guards the constant against a change of encoding or
    // spelling.
    EXPECT_EQ(fa.size(), 14u);
}

TEST(IsPersian, TagsAndLocales) {
    struct Case {
        const char* input;
        bool expected;
    };
    // The part before _, - , . or @ must equal a known tag, so "far" and "persian" fail. A list
    // such as "fa:en" is not split here. The escaped bytes are U+2003, an em space, which is
    // trimmed too; the literal is broken after them because "fa" would otherwise be read as more
    // hex digits.
    const Case cases[] = {
        {"fa_IR.UTF-8", true},
        {"FA", true},
        {" fa-IR ", true},
        {"fas", true},
        {"per", true},
        {"Pes@x", true},
        {"prs", true},
        {"\xE2\x80\x83"
         "fa",
         true},
        {"fa:en", false},
        {"far", false},
        {"en_US", false},
        {"persian", false},
        {"", false},
        {"   ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(signin::is_persian(c.input), c.expected);
    }
}

} // namespace
} // namespace velto::shell
