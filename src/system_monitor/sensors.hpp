#pragma once
// Temperature sensors of <sys>/class/hwmon, listed anew at every snapshot.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.hpp"

namespace velto::system_monitor {

struct TemperatureSensor {
    std::string label;
    std::optional<float> celsius;  // nothing when the input does not read as a number
    std::optional<float> critical; // nothing when the sensor has no critical value
};

// The label of sensor N: "name label model tempN" with a label and a model,
// "name label" with a label only, "name model" with a model only, "name tempN"
// with neither. `name` is "" when the folder has no name file.
std::string sensor_label(std::string_view name, std::optional<std::string_view> label,
                         std::optional<std::string_view> model, std::string_view number);

// Millidegrees as degrees Celsius in single precision (45100 gives 45.1f).
float millidegrees_to_celsius(int64_t millidegrees);

// Every sensor with a temp<N>_input file in the entries of <sys>/class/hwmon that
// are not regular files and whose names begin with "hwmon", in the order found.
std::vector<TemperatureSensor> list_temperature_sensors(const SystemRoots& roots);

} // namespace velto::system_monitor
