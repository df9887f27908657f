#pragma once
// The checks of the open-window commands: only https pages of the platform's
// web host may be opened, in this process or in a new instance.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace velto::shell {

enum class OpenCommand { Window, AppWindow };

inline constexpr std::string_view kDefaultOpenedLabel = "velto-game";
// "ولتو", the product name in Persian script.
inline constexpr std::string_view kDefaultOpenedTitle = "\xD9\x88\xD9\x84\xD8\xAA\xD9\x88";

// Parses `url` without a base and accepts it only with the scheme "https" and the
// parsed host of `compiled`. Returns the normalised address. Failures carry the
// command's own wording ("velto_open_window: bad address" / "bad address", ...).
Result<std::string> check_platform_address(std::string_view url, std::string_view compiled,
                                           OpenCommand command);

// Keeps ASCII letters, digits, '_' and '-', at most 48 of them; "velto-game" when
// nothing is kept or no label was given.
std::string opened_window_label(const std::optional<std::string>& label);

struct SizeLimits {
    double default_width, min_width, max_width;
    double default_height, min_height, max_height;
};
inline constexpr SizeLimits kOpenedWindowLimits{1280, 480, 7680, 800, 360, 4320};
inline constexpr SizeLimits kWindowCtlLimits{1280, 320, 7680, 800, 240, 4320};

struct Size {
    double width, height;
};

// Takes the given values or the defaults and clamps them to the limits.
Size clamp_size(std::optional<double> width, std::optional<double> height,
                const SizeLimits& limits);

} // namespace velto::shell
