#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "main/speech.hpp"

namespace velto::shell {
namespace {

TEST(Speech, RateMapping) {
    struct Case {
        const char* name;
        std::optional<float> rate;
        int expected;
    };
    const Case cases[] = {
        {"absent", std::nullopt, 0},
        {"normal", 1.0f, 0},
        {"at the floor", 0.1f, -90},
        {"zero", 0.0f, -90},
        {"negative", -3.0f, -90},
        {"quarter", 0.25f, -75},
        {"half", 0.5f, -50},
        {"one and a half", 1.5f, 50},
        {"double", 2.0f, 100},
        {"above", 7.0f, 100},
        {"just below a half step", 1.005f, 0},
        {"not a number", std::nanf(""), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(speech_rate(c.rate), c.expected);
    }
}

TEST(Speech, ArgumentsOfOneUtterance) {
    using V = std::vector<std::string>;
    EXPECT_EQ(speak_arguments("salam", std::nullopt, std::string("fa-IR")),
              (V{"-r", "0", "-l", "fa", "--", "salam"}));
    EXPECT_EQ(speak_arguments("-h", 0.0f, std::string("en_US")),
              (V{"-r", "-90", "-l", "en", "--", "-h"}));
    EXPECT_EQ(speak_arguments("x", 7.0f, std::string("")), (V{"-r", "100", "-l", "", "--", "x"}));
    EXPECT_EQ(speak_arguments(" x ", std::nullopt, std::nullopt), (V{"-r", "0", "--", " x "}));
}

TEST(Speech, CutsAtScalarValuesNotBytes) {
    std::string ascii(500, 'a');
    EXPECT_EQ(cut_text(ascii, 400), std::string(400, 'a'));
    std::string emoji;
    for (int i = 0; i < 400; ++i)
        emoji += "\xF0\x9F\x98\x80";
    EXPECT_EQ(cut_text(emoji, 400).size(), 1600u);
    EXPECT_EQ(cut_text(emoji + "b", 400), emoji);
    EXPECT_EQ(cut_text("ab", 400), "ab");
}

// A recording stand-in for the speech client (its daemon cannot run here):
// each run appends its arguments, NUL-separated, as one line.
class SpeechEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/velto-speech-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        m_log = m_dir + "/calls";
        m_old_path = std::getenv("PATH");
        install_engine();
        symlink("/usr/bin/which", (m_dir + "/which").c_str());
        setenv("PATH", (m_dir + ":/usr/bin:/bin").c_str(), 1);
    }
    void install_engine() {
        std::string script = m_dir + "/spd-say";
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done >> '"
                              << m_log << "'\necho >> '" << m_log << "'\n";
        chmod(script.c_str(), 0755);
    }
    void TearDown() override {
        setenv("PATH", m_old_path.c_str(), 1);
        std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    std::vector<std::string> calls() {
        std::ifstream in(m_log);
        std::vector<std::string> out;
        std::string line;
        while (std::getline(in, line))
            out.push_back(line);
        return out;
    }
    // The detached speaker finishes on its own: wait for its line.
    void wait_for_calls(size_t n) {
        for (int i = 0; i < 300 && calls().size() < n; ++i)
            usleep(10000);
    }
    void remove_engine() { unlink((m_dir + "/spd-say").c_str()); }
    std::string m_dir, m_log, m_old_path;
};

std::string nul_joined(std::initializer_list<std::string> args) {
    std::string s;
    for (const auto& a : args)
        s += a + '\0';
    return s;
}

TEST_F(SpeechEngine, SpeakCancelsThenSpeaksWithExactArguments) {
    ASSERT_TRUE(commands::tts_speak("-h", std::string("fa-IR"), 1.5f).has_value());
    wait_for_calls(2);
    auto c = calls();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0], nul_joined({"-C"}));
    EXPECT_EQ(c[1], nul_joined({"-r", "50", "-l", "fa", "--", "-h"}));
}

TEST_F(SpeechEngine, BlankTextRunsNothingAndStopCancels) {
    ASSERT_TRUE(commands::tts_speak("   ", std::nullopt, std::nullopt).has_value());
    ASSERT_TRUE(commands::tts_speak("\xE2\x80\x83\n", std::nullopt, std::nullopt).has_value());
    EXPECT_TRUE(calls().empty());
    commands::tts_stop();
    EXPECT_EQ(calls(), (std::vector<std::string>{nul_joined({"-C"})}));
}

TEST_F(SpeechEngine, MissingEngineAndTheProbeCache) {
    remove_engine();
    EXPECT_FALSE(commands::tts_available());
    auto r = commands::tts_speak("hello", std::nullopt, std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "no tts backend");
    commands::tts_stop(); // nothing to run, no failure
    // Installed after the first probe: availability stays cached, speaking works.
    install_engine();
    EXPECT_FALSE(commands::tts_available());
    ASSERT_TRUE(commands::tts_speak("hello", std::nullopt, std::nullopt).has_value());
    wait_for_calls(2);
    EXPECT_EQ(calls().size(), 2u);
}

} // namespace
} // namespace velto::shell
