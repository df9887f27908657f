#include "main/speech.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/child_process.hpp"
#include "common/unicode_space.hpp"

namespace velto::shell {
namespace {

constexpr const char* kEngine = "spd-say";

// Touched only from the event-loop thread, where the speech commands run.
bool g_tts_probed = false;
bool g_tts_engine_found = false;

void cancel_speech() {
    // Its outcome, and a failure to start it, do not matter.
    (void)run_and_wait(SpawnOptions{{kEngine, "-C"}});
}

} // namespace

int speech_rate(std::optional<float> rate) {
    float r = rate.value_or(1.0f);
    r = std::max(r, 0.1f);
    r = std::min(r, 2.0f);
    float scaled = (r - 1.0f) * 100.0f;
    float rounded = std::round(scaled); // halves away from zero
    if (std::isnan(rounded))
        return 0;
    int32_t whole = static_cast<int32_t>(std::clamp(rounded, -2147483648.0f, 2147483520.0f));
    return std::clamp(whole, -100, 100);
}

std::string speech_language(std::string_view lang) {
    return std::string(lang.substr(0, lang.find_first_of("-_")));
}

std::string cut_text(std::string_view text, size_t max_chars) {
    size_t count = 0, i = 0;
    while (i < text.size() && count < max_chars) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        i = std::min(text.size(), i + len);
        ++count;
    }
    return std::string(text.substr(0, i));
}

std::vector<std::string> speak_arguments(std::string_view cut, std::optional<float> rate,
                                         const std::optional<std::string>& lang) {
    std::vector<std::string> args{"-r", std::to_string(speech_rate(rate))};
    if (lang) {
        args.emplace_back("-l");
        args.push_back(speech_language(*lang));
    }
    // A text that begins with a dash is spoken, not read as an option.
    args.emplace_back("--");
    args.emplace_back(cut);
    return args;
}

bool find_tts_engine() {
    SpawnOptions o{{"which", kEngine}};
    o.out = Stdio::Null;
    o.err = Stdio::Null;
    auto status = run_and_wait(o);
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

namespace commands {

bool tts_available() {
    if (!g_tts_probed) {
        g_tts_engine_found = find_tts_engine();
        g_tts_probed = true;
    }
    return g_tts_engine_found;
}

void tts_stop() {
    if (find_tts_engine())
        cancel_speech();
}

Result<void> tts_speak(const std::string& text, const std::optional<std::string>& lang,
                       std::optional<float> rate) {
    if (!find_tts_engine())
        return fail(std::string(kNoTtsBackend));
    std::string cut = cut_text(text, kMaxSpokenChars);
    if (trim_unicode_space(cut).empty())
        return {};
    cancel_speech();
    SpawnOptions o;
    o.argv.emplace_back(kEngine);
    for (auto& a : speak_arguments(cut, rate, lang))
        o.argv.push_back(std::move(a));
    o.out = Stdio::Null;
    o.err = Stdio::Null;
    // The engine speaks on its own; it is detached so that no zombie is left.
    return spawn_detached(o);
}

} // namespace commands
} // namespace velto::shell
