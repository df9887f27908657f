// The URL standard's own conformance data (web-platform-tests urltestdata.json), run
// through our parser: every case must pass except the ones listed below with a reason.

#include <cstdio>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "url/url.hpp"
#include "wpt_json.hpp"

namespace velto::url {
namespace {

// Cases whose only difference comes from the IDNA library's Unicode tables (by input).
const std::set<std::string, std::less<>> kKnownIdna = {};

// Cases the parser does not get right yet (by input).
const std::set<std::string, std::less<>> kKnownGaps = {};

// Expects a lower-case scheme without its colon. An empty string gives false, so a caller may pass
// the result of a lookup that found no scheme.
bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

// The scheme an input starts with, as the parser would read it, or "".
std::string leading_scheme(std::string_view input) {
    std::string scheme;
    size_t i = 0;
    // Leading control characters and spaces are skipped. Without the cast, bytes from 0x80 up
    // would be negative where char is signed, and would be skipped too.
    while (i < input.size() && static_cast<unsigned char>(input[i]) <= 0x20)
        ++i;
    for (; i < input.size(); ++i) {
        char c = input[i];
        // Tabs and line breaks are ignored wherever they stand, so "ht\ttps:" still reads as
        // "https".
        if (c == '\t' || c == '\n' || c == '\r')
            continue;
        if (c == ':')
            return scheme;
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        // Digits, "+", "-" and "." count only after a first letter. Any other character before the
        // colon, such as the slash in "/a:b", means that the input has no scheme.
        if (!alpha && !(other && !scheme.empty()))
            return "";
        scheme += static_cast<char>(alpha && c < 'a' ? c + 32 : c);
    }
    return "";
}

// The result of one data case. The defaults describe a pass, so returning `{}` reports success.
struct Outcome {
    bool ok = true;
    std::string detail;
};

// Runs one case and reports the result instead of asserting, because the caller must first know
// whether the input is on a list of known failures.
Outcome run_case(const nlohmann::json& c) {
    const std::string input = c.at("input").get<std::string>();
    const bool expect_failure = c.value("failure", false);
    std::optional<Url> base;
    if (c.contains("base") && !c.at("base").is_null()) {
        auto parsed_base = parse(c.at("base").get<std::string>());
        // A base that does not parse counts as a failed parse of the whole case: a pass if the
        // case expects failure, otherwise a mismatch.
        if (!parsed_base)
            return {expect_failure, "the base did not parse"};
        base = std::move(parsed_base).value();
    }
    auto url = parse(input, base ? &*base : nullptr);
    if (expect_failure) {
        if (url)
            return {false, "expected failure, got " + url->href()};
        return {};
    }
    if (!url)
        return {false, "expected " + c.at("href").get<std::string>() + ", got failure"};
    Outcome out;
    // Compares one component, skipping a key that the case does not carry. Mismatches are gathered
    // in `detail` rather than stopping at the first, so a single run shows everything that
    // differs.
    auto check = [&](const char* key, const std::string& actual) {
        if (!c.contains(key))
            return;
        std::string expected = c.at(key).get<std::string>();
        if (expected != actual) {
            out.ok = false;
            out.detail +=
                std::string(key) + ": expected \"" + expected + "\", got \"" + actual + "\"; ";
        }
    };
    check("href", url->href());
    check("origin", url->origin());
    check("protocol", url->protocol());
    check("username", url->username);
    check("password", url->password);
    check("host", url->host_and_port());
    check("hostname", url->hostname());
    check("port", url->port_text());
    check("pathname", url->pathname());
    check("search", url->search());
    check("hash", url->hash());
    return out;
}

TEST(WptUrl, EveryCaseOfTheStandardsDataPasses) {
    std::string error;
    auto data = test::load_wpt_json(VELTO_WPT_URL_DATA, error);
    ASSERT_TRUE(data) << "the URL conformance data is required: " << error;
    ASSERT_TRUE(data->is_array());

    int passed = 0, known_idna = 0, known_gap = 0, failed = 0, special_cases = 0;
    // The listed inputs met in the data, used after the loop to find list entries that match no
    // case.
    std::set<std::string> seen_listed;
    for (const auto& c : *data) {
        if (!c.is_object())
            continue; // comments
        const std::string input = c.at("input").get<std::string>();
        std::string base_scheme;
        if (c.contains("base") && c.at("base").is_string())
            base_scheme = leading_scheme(c.at("base").get<std::string>());
        std::string expected_scheme;
        if (c.contains("protocol"))
            expected_scheme = c.at("protocol").get<std::string>();
        // The data writes the protocol with its colon, as in "https:", while `is_special` compares
        // bare names. The check for empty matters because `pop_back` on an empty string is
        // undefined.
        if (!expected_scheme.empty())
            expected_scheme.pop_back();
        // A case is special if its input, its base or its expected result has a special scheme. An
        // input such as "//x" names none itself and takes it from the base.
        const bool special = is_special(leading_scheme(input)) || is_special(base_scheme) ||
                             is_special(expected_scheme);
        special_cases += special;

        SCOPED_TRACE("input: " + input);
        Outcome outcome = run_case(c);
        const bool listed_idna = kKnownIdna.contains(input);
        const bool listed_gap = kKnownGaps.contains(input);
        if (listed_idna || listed_gap) {
            seen_listed.insert(input);
            // A listed case that passes must leave the list, so the list stays true.
            EXPECT_FALSE(outcome.ok) << "listed as known, but passes now";
            if (listed_idna) {
                EXPECT_TRUE(special) << "the IDNA list is for special schemes only";
                ++known_idna;
            } else {
                EXPECT_FALSE(special) << "every case of a special scheme must pass";
                ++known_gap;
            }
            continue;
        }
        if (outcome.ok) {
            ++passed;
        } else {
            // Recorded without leaving the loop, so the remaining cases still run and the totals
            // below cover the whole file.
            ++failed;
            ADD_FAILURE() << (special ? "[special] " : "[non-special] ") << outcome.detail;
        }
    }
    for (const auto& listed : kKnownIdna)
        EXPECT_TRUE(seen_listed.contains(listed)) << "listed but not in the data: " << listed;
    for (const auto& listed : kKnownGaps)
        EXPECT_TRUE(seen_listed.contains(listed)) << "listed but not in the data: " << listed;
    // Printed on success too, so that the log shows how many cases really ran.
    std::printf("urltestdata.json: %d passed, %d known-IDNA, %d known-gap, %d failed "
                "(%d cases of a special scheme)\n",
                passed, known_idna, known_gap, failed, special_cases);
}

} // namespace
} // namespace velto::url
