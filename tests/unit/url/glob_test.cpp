// Window-label globs as the access table uses them.

#include <gtest/gtest.h>

#include "url/glob.hpp"

namespace velto::url {
namespace {

// One row of the table below. The name is used solely for the failure trace, so a duplicate would
// not change a result, just make a failure harder to place.
struct GlobCase {
    const char* name;
    const char* pattern;
    const char* label;
    bool matches;
};

// Two rows carry the hard cases. For "*ab" on "aab", a star taking nothing fails at the second
// "a", so the matcher has to retry with the star taking one character. For "a*b*c" on "acb" the
// only "c" comes before the "b", so nothing is left for the final "c".
TEST(GlobMatch, LabelsOfTheAccessTable) {
    const GlobCase cases[] = {
        {"exact", "main", "main", true},
        {"case-sensitive", "main", "Main", false},
        {"whole label", "main", "main2", false},
        {"whole label at the front", "main", "xmain", false},
        {"star matches nothing", "velto-battle-*", "velto-battle-", true},
        {"star matches a run", "velto-battle-*", "velto-battle-7-b", true},
        {"prefix too short", "velto-battle-*", "velto-battle", false},
        {"default label", "velto-battle-*", "velto-game", false},
        {"private windows", "private-*", "private-main", true},
        {"prefix not at the front", "private-*", "xprivate-1", false},
        {"empty label", "main", "", false},
        {"lone star takes the empty label", "*", "", true},
        {"stars in the middle", "a*b*c", "aXXbYc", true},
        {"stars need the order", "a*b*c", "acb", false},
        {"back-tracking", "*ab", "aab", true},
        {"double star", "a**", "a", true},
        // Only "*" is special: "?" and "[" stand for themselves, unlike shell globs.
        {"question mark is literal", "tab?", "tab1", false},
        {"question mark matches itself", "tab?", "tab?", true},
        {"bracket is literal", "w[1]", "w1", false},
        {"bracket matches itself", "w[1]", "w[1]", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT lets the loop go on after a mismatch, so one run reports every failing row.
        EXPECT_EQ(glob_match(c.pattern, c.label), c.matches);
    }
}

} // namespace
} // namespace velto::url
