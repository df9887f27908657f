// Randomised inputs for the argument readers and the call reader: wrong types,
// huge and odd numbers, byte bodies, deep nesting, invalid UTF-8. Nothing may
// throw, crash or hang, and every failure must be a whole argument-error text.
#include <gtest/gtest.h>

#include <random>

#include "main/command_table.hpp"
#include "registered_states.hpp"
#include "window_shell/args.hpp"
#include "window_shell/call_message.hpp"

namespace velto::shell {
namespace {

using nlohmann::json;
using ws::CallArgs;

class Generator {
  public:
    explicit Generator(uint32_t seed) : m_rng(seed) {}

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }

    std::string bytes(size_t max) {
        std::string s(pick(int(max) + 1), '\0');
        for (auto& c : s)
            c = char(pick(256));
        return s;
    }

    json value(int depth) {
        switch (pick(depth > 0 ? 12 : 9)) {
        case 0:
            return nullptr;
        case 1:
            return pick(2) == 1;
        case 2:
            return std::numeric_limits<uint64_t>::max() - uint64_t(pick(3));
        case 3:
            return std::numeric_limits<int64_t>::min() + pick(3);
        case 4: {
            static const double odd[] = {-0.0, 1e308, -1e308,       1e-320,
                                         42.0, 12.5,  4294967296.0, 65535.5};
            return odd[pick(8)];
        }
        case 5:
            return int64_t(pick(200000)) - 100000;
        case 6:
            return bytes(12); // often not UTF-8
        case 7:
            return std::string("/home");
        case 8:
            return uint64_t(4294967295u) + uint64_t(pick(3));
        case 9: {
            json a = json::array();
            for (int i = pick(4); i > 0; --i)
                a.push_back(value(depth - 1));
            return a;
        }
        default: {
            json o = json::object();
            for (int i = pick(4); i > 0; --i)
                o[key()] = value(depth - 1);
            return o;
        }
        }
    }

    std::string key() {
        static const char* keys[] = {"path",    "pid",  "tree",  "cols",   "rows", "id",    "data",
                                     "sources", "dest", "width", "height", "op",   "url",   "label",
                                     "title",   "lang", "rate",  "on",     "port", "total", "limit",
                                     "text",    "slot", "state", "kind",   "name"};
        return pick(10) == 0 ? bytes(4) : keys[pick(sizeof keys / sizeof *keys)];
    }

    CallArgs args() {
        if (pick(10) == 0)
            return CallArgs{std::vector<unsigned char>(pick(8), 0xff)};
        if (pick(10) == 0)
            return CallArgs{value(3)};
        json o = json::object();
        for (int i = pick(6); i > 0; --i)
            o[key()] = value(4);
        return CallArgs{o};
    }

  private:
    std::mt19937 m_rng;
};

void expect_whole_text(const Error& e, std::string_view key, std::string_view command) {
    std::string prefix =
        "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
    EXPECT_TRUE(e.text.starts_with(prefix)) << e.text;
}

TEST(ArgumentFuzz, ReadersNeverThrowAndAlwaysNameKeyAndCommand) {
    Generator gen(20240601);
    for (int i = 0; i < 20000; ++i) {
        CallArgs a = gen.args();
        std::string key = gen.key();
        const std::string cmd = "fuzz_cmd";
        auto check = [&](const auto& r) {
            if (!r)
                expect_whole_text(r.error(), key, cmd);
        };
        ASSERT_NO_THROW({
            check(read_text(a, cmd, key));
            check(read_optional_text(a, cmd, key));
            check(read_u32(a, cmd, key));
            check(read_u16(a, cmd, key));
            check(read_u64(a, cmd, key));
            check(read_optional_u16(a, cmd, key));
            check(read_optional_u64(a, cmd, key));
            check(read_optional_usize(a, cmd, key));
            check(read_f64(a, cmd, key));
            check(read_optional_f64(a, cmd, key));
            check(read_optional_f32(a, cmd, key));
            check(read_flag(a, cmd, key));
            check(read_optional_flag(a, cmd, key));
            check(read_texts(a, cmd, key));
        });
    }
}

TEST(ArgumentFuzz, EveryRowReadsRandomArgumentsSafely) {
    ws::Application app(ws::AppContext{}, nullptr, "k");
    register_every_state(app);
    ws::CallerOrigin origin;
    Generator gen(7);
    for (int i = 0; i < 5000; ++i) {
        for (const CommandRow& row : command_rows()) {
            CallArgs a = gen.args();
            CommandContext ctx{row.name, app, ws::WindowRef(app, "main"), origin,
                               "https://h/app/work"};
            Result<json> r = fail("");
            ASSERT_NO_THROW(r = row.run(ctx, a));
            // Random arguments are refused by the readers, or the body runs and
            // answers (the gates of this work build refuse the app commands).
            if (!r && r.error().text.find("invalid args") != std::string::npos) {
                EXPECT_TRUE(r.error().text.starts_with("invalid args `")) << r.error().text;
            }
        }
    }
}

TEST(ArgumentFuzz, CallTextsOfRandomBytesAndMutationsAreReadOrRefused) {
    Generator gen(99);
    const std::string valid =
        R"([17,"0123456789abcdef","fm_list",{"path":"/","n":[1,2,{"x":null}]},false])";
    std::vector<std::string> inputs = {
        std::string(1'000'000, '['),
        "[1,\"d\",\"c\"," + std::string(200'000, '{') + "",
        "[1,\"d\",\"c\",\"" + std::string(100'000, '\\') + "\",false]",
        "[1,\"d\",\"c\",{\"path\":\"\xc0\xaf\"},false]",
        "[1,\"d\",\"c\",{\"path\":1e999999},false]",
        "[1,\"d\",\"c\",{\"path\":-},false]",
    };
    for (int i = 0; i < 20000; ++i) {
        std::string s = valid;
        for (int m = gen.pick(4) + 1; m > 0; --m) {
            size_t at = size_t(gen.pick(int(s.size())));
            switch (gen.pick(3)) {
            case 0:
                s[at] = char(gen.pick(256));
                break;
            case 1:
                s.erase(at, 1);
                break;
            default:
                s.insert(at, gen.bytes(3));
                break;
            }
        }
        inputs.push_back(std::move(s));
        inputs.push_back(gen.bytes(64));
    }
    for (const auto& text : inputs) {
        ws::DetailResult r;
        ASSERT_NO_THROW(r = ws::parse_detail(text));
        if (!r.detail)
            continue;
        ASSERT_NO_THROW({
            auto p = read_text(r.detail->args, r.detail->command, "path");
            (void)p;
            auto n = read_texts(r.detail->args, r.detail->command, "n");
            (void)n;
        });
    }
}

} // namespace
} // namespace velto::shell
