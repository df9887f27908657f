#pragma once
// Text to speech through the desktop speech service's command-line client.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace velto::shell {

inline constexpr std::string_view kNoTtsBackend = "no tts backend";
inline constexpr size_t kMaxSpokenChars = 400; // Unicode scalar values

// The engine's rate argument: the page's rate (1.0 is normal) clamped to
// 0.1..2.0, mapped to -90..100 in single precision, halves away from zero.
int speech_rate(std::optional<float> rate);

// The language argument: `lang` up to its first '-' or '_'.
std::string speech_language(std::string_view lang);

// The first `max_chars` scalar values of `text`.
std::string cut_text(std::string_view text, size_t max_chars);

// The engine's arguments for one utterance (after the program name).
std::vector<std::string> speak_arguments(std::string_view cut, std::optional<float> rate,
                                         const std::optional<std::string>& lang);

// Whether "which spd-say" succeeds.
bool find_tts_engine();

namespace commands {

// Runs the probe once per process and answers from the cache afterwards.
bool tts_available();
Result<void> tts_speak(const std::string& text, const std::optional<std::string>& lang,
                       std::optional<float> rate);
void tts_stop();

} // namespace commands
} // namespace velto::shell
