#include "sensors.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include "parse.hpp"

namespace velto::system_monitor {
namespace {

struct SensorFiles {
    std::string number;
    bool has_input = false, has_crit = false, has_label = false;
};

// "temp<N>_<item>" → N and item; false for other names.
bool split_temp_name(std::string_view name, std::string_view& number, std::string_view& item) {
    if (!name.starts_with("temp"))
        return false;
    name.remove_prefix(4);
    size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9')
        ++digits;
    if (digits == 0 || digits >= name.size() || name[digits] != '_')
        return false;
    number = name.substr(0, digits);
    item = name.substr(digits + 1);
    return true;
}

std::optional<std::string> read_trimmed(const std::string& path) {
    auto text = read_file(path);
    if (!text)
        return std::nullopt;
    return std::string(trim_end(*text));
}

std::optional<float> read_celsius(const std::string& path) {
    auto text = read_file(path);
    if (!text)
        return std::nullopt;
    auto v = parse_whole_number(*text);
    if (!v)
        return std::nullopt;
    return millidegrees_to_celsius(*v);
}

void list_sensor_folder(const std::string& dir_path, std::vector<TemperatureSensor>& out) {
    DIR* dir = ::opendir(dir_path.c_str());
    if (!dir)
        return;
    std::vector<SensorFiles> sensors;
    while (dirent* e = ::readdir(dir)) {
        std::string_view number, item;
        if (!split_temp_name(e->d_name, number, item))
            continue;
        SensorFiles* s = nullptr;
        for (auto& existing : sensors)
            if (existing.number == number)
                s = &existing;
        if (!s) {
            sensors.push_back({std::string(number)});
            s = &sensors.back();
        }
        if (item == "input")
            s->has_input = true;
        else if (item == "crit")
            s->has_crit = true;
        else if (item == "label")
            s->has_label = true;
    }
    ::closedir(dir);

    std::string name = read_trimmed(dir_path + "/name").value_or("");
    std::optional<std::string> model = read_trimmed(dir_path + "/device/model");
    for (const auto& s : sensors) {
        if (!s.has_input)
            continue;
        std::string prefix = dir_path + "/temp" + s.number + "_";
        TemperatureSensor t;
        t.celsius = read_celsius(prefix + "input");
        if (s.has_crit)
            t.critical = read_celsius(prefix + "crit");
        std::optional<std::string> label;
        if (s.has_label)
            label = read_trimmed(prefix + "label");
        t.label =
            sensor_label(name, label ? std::optional<std::string_view>(*label) : std::nullopt,
                         model ? std::optional<std::string_view>(*model) : std::nullopt, s.number);
        out.push_back(std::move(t));
    }
}

} // namespace

std::string sensor_label(std::string_view name, std::optional<std::string_view> label,
                         std::optional<std::string_view> model, std::string_view number) {
    std::string out(name);
    out += ' ';
    if (label && model) {
        out.append(*label).append(" ").append(*model).append(" temp").append(number);
    } else if (label) {
        out.append(*label);
    } else if (model) {
        out.append(*model);
    } else {
        out.append("temp").append(number);
    }
    return out;
}

float millidegrees_to_celsius(int64_t millidegrees) {
    return static_cast<float>(static_cast<double>(millidegrees) / 1000.0);
}

std::vector<TemperatureSensor> list_temperature_sensors(const SystemRoots& roots) {
    std::vector<TemperatureSensor> sensors;
    std::string root = roots.sys + "/class/hwmon";
    DIR* dir = ::opendir(root.c_str());
    if (!dir)
        return sensors;
    while (dirent* e = ::readdir(dir)) {
        if (!std::string_view(e->d_name).starts_with("hwmon"))
            continue;
        std::string path = root + "/" + e->d_name;
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            continue;
        list_sensor_folder(path, sensors);
    }
    ::closedir(dir);
    return sensors;
}

} // namespace velto::system_monitor
