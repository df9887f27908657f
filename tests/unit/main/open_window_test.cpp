/*
 * Checks the rules for opening further windows: which addresses are accepted, how a window label
 * is formed and how a requested size is limited. An address is judged against the panel's own
 * start address, and the answer is either the normalised address or an error text. Two commands
 * share that check but word their errors differently. Labels and sizes are never refused, only
 * corrected or replaced by a default.
 */
#include <gtest/gtest.h>

#include "main/open_window.hpp"

namespace velto::shell {
namespace {

// Only the host of this address matters to the cases below; its path and query play no part in the
// comparison.
constexpr const char* kCompiled = "https://web.velto.example/app/work?standalone=1&sv=9.11.0.11";

TEST(OpenWindow, OnlyHttpsPagesOfTheWebHostAreOpened) {
    struct Case {
        const char* name;
        const char* url;
        const char* window_result; // normalised address or the window command's error
        const char* app_result;    // the app-window command's error, or nullptr when accepted
    };
    // The scheme must be https and the whole host must be equal, so a longer name that merely
    // begins or ends with the host is refused. Port and user information are not compared: in the
    // last case the host is what follows the @. Normalising lowers scheme and host and adds the
    // missing / path.
    const Case cases[] = {
        {"panel page", "https://web.velto.example/app/x", "https://web.velto.example/app/x",
         nullptr},
        {"other port", "https://web.velto.example:8443/", "https://web.velto.example:8443/",
         nullptr},
        {"normalised", "HTTPS://WEB.velto.example", "https://web.velto.example/", nullptr},
        {"plain http", "http://web.velto.example/", "velto_open_window: foreign host refused",
         "foreign host refused"},
        {"host ending with it", "https://evilweb.velto.example/",
         "velto_open_window: foreign host refused", "foreign host refused"},
        {"host starting with it", "https://web.velto.example.evil/",
         "velto_open_window: foreign host refused", "foreign host refused"},
        {"relative path", "/app/x", "velto_open_window: bad address", "bad address"},
        {"not an address", "https://[::", "velto_open_window: bad address", "bad address"},
        {"user information", "https://evil.example@web.velto.example/x",
         "https://evil.example@web.velto.example/x", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = check_platform_address(c.url, kCompiled, OpenCommand::Window);
        // window_result serves both outcomes, so the value or the error text is compared with the
        // same field.
        EXPECT_EQ(w ? *w : w.error().text, c.window_result);
        auto a = check_platform_address(c.url, kCompiled, OpenCommand::AppWindow);
        if (c.app_result) {
            ASSERT_FALSE(a.has_value());
            EXPECT_EQ(a.error().text, c.app_result);
        } else {
            ASSERT_TRUE(a.has_value());
            EXPECT_EQ(*a, c.window_result);
        }
    }
    // When the panel's own address does not parse or is empty, there is no host to compare with
    // and even a matching page is refused. Here both commands put their name before the message,
    // unlike the refusals above.
    auto none =
        check_platform_address("https://web.velto.example/", "not a url", OpenCommand::Window);
    EXPECT_EQ(none.error().text, "velto_open_window: no panel address");
    none = check_platform_address("https://web.velto.example/", "", OpenCommand::AppWindow);
    EXPECT_EQ(none.error().text, "velto_open_app_window: no panel address");
}

TEST(OpenWindow, LabelsKeepTheirSafeCharacters) {
    struct Case {
        const char* name;
        std::optional<std::string> label;
        std::string expected;
    };
    // Letters, digits, dash and underscore stay and other characters are dropped: "private 1!/x"
    // becomes "private1x". The default label is used when nothing is left, not only when no label
    // was given.
    const Case cases[] = {
        {"absent", std::nullopt, "velto-game"},
        {"empty", std::string(""), "velto-game"},
        {"punctuation dropped", std::string("private 1!/x"), "private1x"},
        {"non-ASCII only", std::string("\xD9\x88\xD9\x84"), "velto-game"},
        {"kept as it is", std::string("velto-battle-7_a"), "velto-battle-7_a"},
        {"cut at 48", std::string(60, 'a'), std::string(48, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(opened_window_label(c.label), c.expected);
    }
}

// A given size is moved to the nearest bound, and an absent one gets the default instead of the
// minimum. For opened windows 200 by 9000 becomes 480 by 4320; under the other limits a height of
// -5 becomes 240. Sizes are not rounded, so 1000.5 is kept.
TEST(OpenWindow, SizesAreClampedToEachCommandsLimits) {
    auto s = clamp_size(200, 9000, kOpenedWindowLimits);
    EXPECT_EQ(s.width, 480);
    EXPECT_EQ(s.height, 4320);
    s = clamp_size(std::nullopt, 100, kOpenedWindowLimits);
    EXPECT_EQ(s.width, 1280);
    EXPECT_EQ(s.height, 360);
    s = clamp_size(100, 100, kWindowCtlLimits);
    EXPECT_EQ(s.width, 320);
    EXPECT_EQ(s.height, 240);
    s = clamp_size(10000, std::nullopt, kWindowCtlLimits);
    EXPECT_EQ(s.width, 7680);
    EXPECT_EQ(s.height, 800);
    s = clamp_size(1000.5, -5, kWindowCtlLimits);
    EXPECT_EQ(s.width, 1000.5);
    EXPECT_EQ(s.height, 240);
}

} // namespace
} // namespace velto::shell
