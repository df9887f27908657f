// The URL Pattern standard's conformance data (web-platform-tests
// urlpatterntestdata.json), for the cases in the form this matcher serves.
//
// Selection rule: the pattern is a constructor string, alone or followed by a base URL
// string (no init dictionaries, no options such as ignoreCase), and has no
// regular-expression group, i.e. no "(" that is not escaped by a backslash. For a selected
// case the test checks the compile outcome ("error" or each component's pattern string)
// and, where the inputs are URL strings (with an optional base), whether the pattern
// matches; inputs given as dictionaries are left out, as are the captured groups.

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "url/url.hpp"
#include "url/url_pattern.hpp"
#include "wpt_json.hpp"

namespace velto::url {
namespace {

bool has_regexp_group(const std::string& pattern) {
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\')
            ++i;
        else if (pattern[i] == '(')
            return true;
    }
    return false;
}

bool selected(const nlohmann::json& c) {
    const auto& args = c.at("pattern");
    if (!args.is_array() || args.empty() || args.size() > 2)
        return false;
    for (const auto& a : args)
        if (!a.is_string())
            return false;
    return !has_regexp_group(args[0].get<std::string>());
}

constexpr std::pair<UrlPattern::Component, const char*> kComponents[] = {
    {UrlPattern::protocol, "protocol"}, {UrlPattern::username, "username"},
    {UrlPattern::password, "password"}, {UrlPattern::hostname, "hostname"},
    {UrlPattern::port, "port"},         {UrlPattern::pathname, "pathname"},
    {UrlPattern::search, "search"},     {UrlPattern::hash, "hash"},
};

std::string base_component(const Url& base, UrlPattern::Component c) {
    switch (c) {
    case UrlPattern::protocol:
        return base.scheme;
    case UrlPattern::hostname:
        return base.hostname();
    case UrlPattern::port:
        return base.port_text();
    case UrlPattern::pathname:
        return base.pathname();
    case UrlPattern::search:
        return base.query.value_or("");
    case UrlPattern::hash:
        return base.fragment.value_or("");
    default:
        return "*";
    }
}

TEST(WptUrlPattern, SelectedCasesOfTheStandardsDataPass) {
    std::string error;
    auto data = test::load_wpt_json(VELTO_WPT_URLPATTERN_DATA, error);
    ASSERT_TRUE(data) << "the URL Pattern conformance data is required: " << error;
    ASSERT_TRUE(data->is_array());

    int selected_count = 0, compiled_checked = 0, matches_checked = 0;
    for (const auto& c : *data) {
        if (!selected(c))
            continue;
        ++selected_count;
        const auto& args = c.at("pattern");
        const std::string text = args[0].get<std::string>();
        SCOPED_TRACE("pattern: " + text + (args.size() > 1 ? " base: " + args[1].dump() : ""));

        auto pattern = args.size() == 2 ? UrlPattern::compile(text, args[1].get<std::string>())
                                        : UrlPattern::compile(text);
        const auto& expected_obj =
            c.contains("expected_obj") ? c.at("expected_obj") : nlohmann::json();
        if (expected_obj.is_string() && expected_obj.get<std::string>() == "error") {
            EXPECT_FALSE(pattern) << "expected a compile error";
            ++compiled_checked;
            continue;
        }
        ASSERT_TRUE(pattern) << pattern.error().text;
        if (expected_obj.is_object()) {
            ++compiled_checked;
            std::vector<std::string> empty;
            if (c.contains("exactly_empty_components"))
                empty = c.at("exactly_empty_components").get<std::vector<std::string>>();
            // As in the data's own harness, a component the expectation leaves out is "*",
            // or "" when listed as exactly empty, or else inherited from the base URL.
            std::optional<Url> base;
            if (args.size() == 2)
                base = parse(args[1].get<std::string>()).value();
            for (auto [component, name] : kComponents) {
                std::string expected = "*";
                if (expected_obj.contains(name)) {
                    expected = expected_obj.at(name).get<std::string>();
                } else if (std::find(empty.begin(), empty.end(), name) != empty.end()) {
                    expected = "";
                } else if (base && component != UrlPattern::username &&
                           component != UrlPattern::password) {
                    expected = base_component(*base, component);
                }
                EXPECT_EQ(pattern->pattern_text(component), expected) << "component " << name;
            }
        }
        if (!c.contains("inputs"))
            continue;
        const auto& inputs = c.at("inputs");
        bool string_inputs = inputs.is_array() && !inputs.empty() && inputs.size() <= 2;
        for (const auto& i : inputs)
            string_inputs = string_inputs && i.is_string();
        if (!string_inputs)
            continue;
        ++matches_checked;
        bool expect_match = !c.at("expected_match").is_null();
        std::optional<Url> base;
        bool parsed = true;
        if (inputs.size() == 2) {
            auto b = parse(inputs[1].get<std::string>());
            parsed = b.has_value();
            if (b)
                base = std::move(b).value();
        }
        auto url = parsed ? parse(inputs[0].get<std::string>(), base ? &*base : nullptr)
                          : Result<Url>(fail("invalid URL"));
        bool matched = url && pattern->test(*url);
        EXPECT_EQ(matched, expect_match) << "input " << inputs.dump();
    }
    std::printf("urlpatterntestdata.json: %d cases selected, %d compile results and %d "
                "matches checked\n",
                selected_count, compiled_checked, matches_checked);
}

} // namespace
} // namespace velto::url
