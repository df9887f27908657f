#include "window_shell/args.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace velto::ws {
namespace {

using nlohmann::json;

// "= <value as JSON>", "absent", or the failure text.
template <class T> std::string show(const Result<T>& r) {
    if (!r)
        return r.error().text;
    if constexpr (requires { r->has_value(); }) {
        if (!r->has_value())
            return "absent";
        return "= " + json(**r).dump();
    } else {
        return "= " + json(*r).dump();
    }
}

using Reader = std::function<std::string(const CallArgs&)>;

#define READER(fn, cmd, key) [](const CallArgs& a) { return show(fn(a, cmd, key)); }

CallArgs args_json(std::string_view text) {
    return CallArgs{json::parse(text)};
}
CallArgs args_bytes() {
    return CallArgs{std::vector<unsigned char>{1, 2, 3}};
}

TEST(ArgumentReaders, EveryKindAndEveryFailureText) {
    struct Case {
        const char* name;
        Reader read;
        CallArgs args;
        std::string expected;
    };
    const std::string path = "invalid args `path` for command `fm_list`: ";
    const std::string lang = "invalid args `lang` for command `tts_speak`: ";
    const std::string pid = "invalid args `pid` for command `sysmon_kill`: ";
    const std::string cols = "invalid args `cols` for command `pty_resize`: ";
    const std::string total = "invalid args `total` for command `velto_update_begin`: ";
    const std::string width = "invalid args `width` for command `velto_window_ctl`: ";
    const std::string on = "invalid args `on` for command `rt_protect`: ";
    const std::string sources = "invalid args `sources` for command `fm_copy`: ";
    const std::string id = "invalid args `id` for command `event/listen`: ";
    const std::string x = "invalid args `x` for command `window/monitor-from-point`: ";
    const std::string u32_range = "expected an integer from 0 to 4294967295, found ";
    const std::string u64_range = "expected an integer from 0 to 18446744073709551615, found ";
    const Reader text = READER(read_text, "fm_list", "path");
    const Reader opt_text = READER(read_optional_text, "tts_speak", "lang");
    const Reader u32 = READER(read_u32, "sysmon_kill", "pid");
    const Reader u16 = READER(read_u16, "pty_resize", "cols");
    const Reader opt_u16 = READER(read_optional_u16, "pty_spawn", "cols");
    const Reader u64 = READER(read_u64, "event/listen", "id");
    const Reader opt_u64 = READER(read_optional_u64, "velto_update_begin", "total");
    const Reader opt_usize = READER(read_optional_usize, "fm_search", "limit");
    const Reader f64 = READER(read_f64, "window/monitor-from-point", "x");
    const Reader opt_f64 = READER(read_optional_f64, "velto_window_ctl", "width");
    const Reader opt_f32 = READER(read_optional_f32, "tts_speak", "rate");
    const Reader flag = READER(read_flag, "rt_protect", "on");
    const Reader opt_flag = READER(read_optional_flag, "sysmon_kill", "tree");
    const Reader texts = READER(read_texts, "fm_copy", "sources");

    const Case cases[] = {
        // text
        {"text", text, args_json(R"({"path":"/home"})"), R"(= "/home")"},
        {"empty text is present", text, args_json(R"({"path":""})"), R"(= "")"},
        {"text missing", text, args_json("{}"), path + "command fm_list missing required key path"},
        {"text null", text, args_json(R"({"path":null})"), path + "expected a string, found null"},
        {"text number", text, args_json(R"({"path":5})"),
         path + "expected a string, found the number 5"},
        {"text array", text, args_json(R"({"path":["/"]})"),
         path + "expected a string, found an array"},
        {"text from bytes", text, args_bytes(),
         path +
             "command fm_list expected a value for key path but the IPC call used a bytes payload"},
        {"arguments not an object", text, args_json(R"(["/"])"),
         path + "command fm_list missing required key path"},
        {"key case matters", text, args_json(R"({"Path":"/"})"),
         path + "command fm_list missing required key path"},
        // optional text
        {"optional text missing", opt_text, args_json("{}"), "absent"},
        {"optional text null", opt_text, args_json(R"({"lang":null})"), "absent"},
        {"optional text empty", opt_text, args_json(R"({"lang":""})"), R"(= "")"},
        {"optional text number", opt_text, args_json(R"({"lang":5})"),
         lang + "expected a string, found the number 5"},
        {"optional text from bytes", opt_text, args_bytes(),
         lang + "command tts_speak expected a value for key lang but the IPC call used a bytes "
                "payload"},
        // u32
        {"u32", u32, args_json(R"({"pid":42})"), "= 42"},
        {"u32 zero", u32, args_json(R"({"pid":0})"), "= 0"},
        {"u32 largest", u32, args_json(R"({"pid":4294967295})"), "= 4294967295"},
        {"u32 too large", u32, args_json(R"({"pid":4294967296})"),
         pid + u32_range + "the number 4294967296"},
        {"u32 negative", u32, args_json(R"({"pid":-1})"), pid + u32_range + "the number -1"},
        {"u32 fraction", u32, args_json(R"({"pid":12.5})"), pid + u32_range + "the number 12.5"},
        {"u32 whole float", u32, args_json(R"({"pid":42.0})"), pid + u32_range + "the number 42.0"},
        {"u32 exponent", u32, args_json(R"({"pid":1e3})"), pid + u32_range + "the number 1000.0"},
        {"u32 text", u32, args_json(R"({"pid":"42"})"), pid + u32_range + "a string"},
        {"u32 flag", u32, args_json(R"({"pid":true})"), pid + u32_range + "the boolean true"},
        {"u32 null", u32, args_json(R"({"pid":null})"), pid + u32_range + "null"},
        {"u32 missing", u32, args_json("{}"), pid + "command sysmon_kill missing required key pid"},
        {"u32 huge", u32, args_json(R"({"pid":123456789012345678901234567890})"),
         pid + u32_range + "the number 1.2345678901234568e+29"},
        // u16 and optional u16
        {"u16 largest", u16, args_json(R"({"cols":65535})"), "= 65535"},
        {"u16 too large", u16, args_json(R"({"cols":65536})"),
         cols + "expected an integer from 0 to 65535, found the number 65536"},
        {"u16 missing", u16, args_json(R"({"rows":5})"),
         cols + "command pty_resize missing required key cols"},
        {"optional u16 null", opt_u16, args_json(R"({"cols":null})"), "absent"},
        {"optional u16", opt_u16, args_json(R"({"cols":80})"), "= 80"},
        // u64, optional u64 and machine word
        {"u64", u64, args_json(R"({"id":7})"), "= 7"},
        {"u64 null", u64, args_json(R"({"id":null})"), id + u64_range + "null"},
        {"u64 negative", u64, args_json(R"({"id":-7})"), id + u64_range + "the number -7"},
        {"u64 missing", u64, args_json("{}"), id + "command event/listen missing required key id"},
        {"optional u64 largest", opt_u64, args_json(R"({"total":18446744073709551615})"),
         "= 18446744073709551615"},
        {"optional u64 too large", opt_u64, args_json(R"({"total":18446744073709551616})"),
         total + "expected an integer from 0 to 18446744073709551615, found the number "
                 "1.8446744073709552e+19"},
        {"optional u64 negative", opt_u64, args_json(R"({"total":-5})"),
         total + "expected an integer from 0 to 18446744073709551615, found the number -5"},
        {"optional u64 missing", opt_u64, args_json("{}"), "absent"},
        {"optional machine word", opt_usize, args_json(R"({"limit":200})"), "= 200"},
        // numbers
        {"number integer", f64, args_json(R"({"x":3})"), "= 3.0"},
        {"number null", f64, args_json(R"({"x":null})"), x + "expected a number, found null"},
        {"number missing", f64, args_json("{}"),
         x + "command window/monitor-from-point missing required key x"},
        {"optional number integer", opt_f64, args_json(R"({"width":800})"), "= 800.0"},
        {"optional number fraction", opt_f64, args_json(R"({"width":640.5})"), "= 640.5"},
        {"optional number text", opt_f64, args_json(R"({"width":"a"})"),
         width + "expected a number, found a string"},
        {"optional number null", opt_f64, args_json(R"({"width":null})"), "absent"},
        {"optional single number", opt_f32, args_json(R"({"rate":45.1})"), "= 45.099998474121094"},
        // flags
        {"flag", flag, args_json(R"({"on":false})"), "= false"},
        {"flag from number", flag, args_json(R"({"on":1})"),
         on + "expected true or false, found the number 1"},
        {"flag from text", flag, args_json(R"({"on":"true"})"),
         on + "expected true or false, found a string"},
        {"flag missing", flag, args_json("{}"), on + "command rt_protect missing required key on"},
        {"optional flag null", opt_flag, args_json(R"({"tree":null})"), "absent"},
        {"optional flag", opt_flag, args_json(R"({"tree":true})"), "= true"},
        // lists of texts
        {"list", texts, args_json(R"({"sources":["a","b"]})"), R"(= ["a","b"])"},
        {"empty list", texts, args_json(R"({"sources":[]})"), "= []"},
        {"list as one text", texts, args_json(R"({"sources":"a"})"),
         sources + "expected an array of strings, found a string"},
        {"list with a number", texts, args_json(R"({"sources":["a",1]})"),
         sources + "expected a string at index 1, found the number 1"},
        {"list missing", texts, args_json("{}"),
         sources + "command fm_copy missing required key sources"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.read(c.args), c.expected);
    }
}

} // namespace
} // namespace velto::ws
