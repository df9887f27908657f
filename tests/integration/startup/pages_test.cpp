// The app's own pages in a real web view: the splash page follows the
// user-interface language, and every built-in file is served byte for byte on
// the app's own scheme (and nothing else is).
#include <gtk/gtk.h>

#include <chrono>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "main/app_context.hpp"
#include "main/page_scripts.hpp"
#include "support/main_loop.hpp"
#include "window_shell/application.hpp"
#include "window_shell/window.hpp"

namespace velto::shell {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

using test::pump_until;

// Loads the app's built-in pages in hidden web views and checks them from inside, by running
// JavaScript in the page and comparing the JSON it returns. One application object, built once for
// the suite, is shared by the tests, while each page gets a window of its own. A test first opens
// a page, which polls until the document is complete, then queries it through the same call
// helper, and closes the window when done. Failures in the helpers are thrown as exceptions, so a
// test stops at that point.
class Pages : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The final 0 keeps a value already present in the environment. This comes before the
        // application is built so that the setting is in place before a web view exists.
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
        auto key = ws::draw_invoke_key();
        ASSERT_TRUE(key.has_value());
        s_app = new ws::Application(build_app_context(compiled_asset_table(), Panel{"work"}),
                                    nullptr, *key);
        auto built = s_app->build();
        ASSERT_TRUE(built.has_value()) << built.error().text;
    }

    // Opens `page` in a new hidden window with `script` before the page and
    // waits until the page has loaded.
    ws::Window* open(const std::string& label, const std::string& page, const std::string& script) {
        ws::WindowOptions o;
        o.visible = false;
        if (!script.empty())
            o.init_scripts = {script};
        auto w = s_app->create_window(label, page, std::move(o));
        if (!w)
            throw std::runtime_error(w.error().text);
        // The limit is tested only after a poll has answered, and each poll has its own 20 s wait
        // inside call().
        auto deadline = std::chrono::steady_clock::now() + 20s;
        // The first document is the empty one the view starts with.
        while (
            call(*w,
                 "return location.protocol === 'velto-app:' ? document.readyState : 'loading';") !=
            "complete") {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("page never completed: " + page);
            g_usleep(20000);
        }
        return *w;
    }

    // Runs an async function body in the page and returns its (awaited) value.
    json call(ws::Window* w, const std::string& body) {
        // Stays empty until the callback runs, so "no answer yet" is distinct from an answer that
        // holds an error.
        std::optional<Result<std::string>> out;
        w->call_async(body, "{}", [&](Result<std::string> r) { out = std::move(r); });
        pump_until([&] { return out.has_value(); }, 20s, "a page function");
        if (!*out)
            throw std::runtime_error("page function failed: " + out->error().text);
        // The first star opens the optional, the second the result. The text inside is JSON: a
        // page returning 'complete' arrives with quotes around it, and parsing removes them so
        // that open() can compare it.
        return json::parse(**out);
    }

    static ws::Application* s_app;
};
ws::Application* Pages::s_app = nullptr;

TEST_F(Pages, SplashFollowsTheUserInterfaceLanguage) {
    const std::string fa = "\xDA\xA9\xD8\xA7\xD9\x85\xD9\x88\xD8\xB4\xD8\xA7\xD9\x86";
    const std::string ecosystem =
        "\xD8\xB2\xDB\x8C\xD8\xB3\xD8\xAA\xE2\x80\x8C\xD8\xA8\xD9\x88\xD9\x85 "
        "\xD9\x88\xD9\x84\xD8\xAA\xD9\x88";
    struct Case {
        const char* lang;
        const char* dir;
        const char* doc_lang;
        std::string heading, subtitle;
    };
    // The "ar" row shows that direction and wording are chosen separately: the page turns
    // right-to-left but keeps the Latin heading and subtitle.
    const Case cases[] = {
        {"fa", "rtl", "fa", fa, ecosystem},
        {"en", "ltr", "en", "Kamushan", "Velto"},
        {"ar", "rtl", "ar", "Kamushan", "Velto"},
        {"de", "ltr", "de", "Kamushan", "Velto"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        // The counter gives each case its own window label, splash0 to splash3.
        ws::Window* w = open("splash" + std::to_string(n++), "splash.html", splash_script(c.lang));
        json got = call(w, "return {dir: document.dir, lang: document.documentElement.lang,"
                           " title: document.title, n: document.getElementById('n').textContent,"
                           " e: document.getElementById('e').textContent};");
        EXPECT_EQ(got["dir"], c.dir);
        EXPECT_EQ(got["lang"], c.doc_lang);
        EXPECT_EQ(got["title"], c.heading);
        EXPECT_EQ(got["n"], c.heading);
        EXPECT_EQ(got["e"], c.subtitle);
        w->close();
    }
}

TEST_F(Pages, BuiltInFilesAreServedByteForByteAndNothingElse) {
    ws::Window* w = open("assets", "index.html", "");
    auto assets = compiled_asset_table();
    for (const auto& a : assets.assets()) {
        SCOPED_TRACE(std::string(a.path));
        // Dumping the path as JSON yields a quoted and escaped JavaScript string literal.
        // Array.from turns the typed array into a plain one, which JSON carries as a list of
        // numbers.
        json got = call(w, "const r = await fetch(" + json(std::string(a.path)).dump() +
                               "); const b = new Uint8Array(await r.arrayBuffer());"
                               " return {status: r.status, bytes: Array.from(b)};");
        EXPECT_EQ(got["status"], 200);
        std::vector<unsigned char> bytes = got["bytes"].get<std::vector<unsigned char>>();
        // With both end iterators given, a difference in length fails too, not just a differing
        // byte.
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), a.bytes.begin(), a.bytes.end()))
            << bytes.size() << " bytes served, " << a.bytes.size() << " compiled in";
    }
    // An exact count: adding or removing a built-in file means changing this number.
    EXPECT_EQ(assets.assets().size(), 4u) << "the font asset is missing from this build";
    for (const char* path : {"/nothing", "/index.html/", "/INDEX.HTML", "/icon.png%00",
                             "/scripts/desktop_bridge.js"}) {
        SCOPED_TRACE(path);
        // An error status and a rejected fetch both count as refused; only a successful response
        // gives 'served'.
        json got =
            call(w, "try { const r = await fetch(" + json(path).dump() +
                        "); return r.ok ? 'served' : 'refused'; } catch (e) { return 'refused'; }");
        EXPECT_EQ(got, "refused");
    }
    w->close();
}

} // namespace
} // namespace velto::shell
