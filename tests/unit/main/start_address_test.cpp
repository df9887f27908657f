#include <gtest/gtest.h>

#include "main/start_address.hpp"

namespace velto::shell {
namespace {

constexpr const char* kCompiled = "https://web.velto.example/app/work?standalone=1&sv=9.11.0.11";

TEST(StartAddress, AcceptsOnlyHttpsOnTheCompiledHost) {
    struct Case {
        const char* name;
        std::vector<std::string> args; // after the program's path
        bool accepted;
    };
    const Case cases[] = {
        {"no argument", {}, false},
        {"another panel", {"https://web.velto.example/app/terminal?standalone=1"}, true},
        {"capitals kept verbatim", {"HTTPS://WEB.VELTO.EXAMPLE/App/Work"}, true},
        {"other port", {"https://WEB.VELTO.EXAMPLE:8443/x"}, true},
        {"user information", {"https://user:pw@web.velto.example/x"}, true},
        {"special scheme without slashes", {"https:web.velto.example/x"}, true},
        {"leading tab", {"\thttps://web.velto.example/x"}, true},
        {"leading space", {" https://web.velto.example/x"}, true},
        {"percent-encoded host", {"https://web%2Evelto.example/"}, true},
        {"backslashes are slashes", {"https:\\\\web.velto.example\\x"}, true},
        {"backslash before the at sign", {"https://evil.example\\@web.velto.example/"}, false},
        {"host after user information", {"https://web.velto.example@evil.example/"}, false},
        {"trailing dot", {"https://web.velto.example./"}, false},
        {"plain http", {"http://web.velto.example/"}, false},
        {"relative text", {"app/work"}, false},
        {"does not parse", {"https://web.velto.example:99999/"}, false},
        {"other host", {"https://evil.example/app/work"}, false},
        {"subdomain of the host", {"https://a.web.velto.example/"}, false},
        {"IPv4 number form", {"https://0x7f.1/"}, false},
        {"IDN that maps elsewhere",
         {"https://w\xC3\xA9"
          "b.velto.example/"},
         false},
        {"fullwidth letters fold to the host",
         {"https://\xEF\xBD\x97"
          "eb.velto.example/"},
         true},
        {"second argument does not count",
         {"--x", "https://web.velto.example/app/terminal"},
         false},
        {"empty argument", {""}, false},
        {"websocket scheme", {"wss://web.velto.example/"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"/usr/bin/velto-work"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string chosen = choose_start_address(args, kCompiled);
        if (c.accepted)
            EXPECT_EQ(chosen, c.args[0]);
        else
            EXPECT_EQ(chosen, kCompiled);
    }
}

} // namespace
} // namespace velto::shell
