#include "gpus.hpp"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/ascii_text.hpp"
#include "common/child_process.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "parse.hpp"
#include "platform.hpp"

namespace velto::system_monitor {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

double number_or_zero(const std::vector<std::string_view>& f, size_t i) {
    if (i >= f.size())
        return 0;
    return parse_number(f[i]).value_or(0);
}

std::optional<double> number_in_file(const std::string& path) {
    auto text = read_file(path);
    return text ? parse_number(*text) : std::nullopt;
}

// The first entry of a folder in listing order, without "." and "..".
std::optional<std::string> first_entry(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return std::nullopt;
    std::optional<std::string> first;
    while (dirent* e = ::readdir(dir)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..")
            continue;
        first = std::string(n);
        break;
    }
    ::closedir(dir);
    return first;
}

// The power of ten of the first significant digit of a number that passed the
// grammar of parse_number (1e400 gives 400, 0.001e-400 gives -403).
long decimal_magnitude(std::string_view body) {
    size_t i = 0;
    long int_digits = 0, leading_fraction_zeros = 0;
    bool significant = false;
    while (i < body.size() && is_digit(body[i])) {
        if (body[i] != '0')
            significant = true;
        if (significant)
            ++int_digits;
        ++i;
    }
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (!significant && i < body.size() && body[i] == '0')
            ++leading_fraction_zeros, ++i;
        while (i < body.size() && is_digit(body[i]))
            ++i;
    }
    long exponent = 0;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        bool negative = i < body.size() && body[i] == '-';
        if (i < body.size() && (body[i] == '+' || body[i] == '-'))
            ++i;
        while (i < body.size() && is_digit(body[i]) && exponent < 1'000'000)
            exponent = exponent * 10 + (body[i++] - '0');
        if (negative)
            exponent = -exponent;
    }
    return (int_digits > 0 ? int_digits - 1 : -(leading_fraction_zeros + 1)) + exponent;
}

} // namespace

std::optional<double> parse_number(std::string_view text) {
    text = trim(text);
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (equals_ascii_nocase(body, "inf") || equals_ascii_nocase(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    if (equals_ascii_nocase(body, "nan"))
        return std::numeric_limits<double>::quiet_NaN();
    // The decimal grammar is checked by hand: from_chars would also take "nan(...)"
    // and, with other formats, hexadecimal.
    size_t i = 0, digits = 0;
    while (i < body.size() && is_digit(body[i]))
        ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-'))
            ++i;
        size_t exp_digits = 0;
        while (i < body.size() && is_digit(body[i]))
            ++i, ++exp_digits;
        if (exp_digits == 0)
            return std::nullopt;
    }
    if (i != body.size())
        return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    if (end != body.data() + body.size())
        return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too large gives infinity, too small gives zero, as the usual parsers do;
        // which of the two is told by the sign of the decimal exponent.
        v = decimal_magnitude(body) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -v : v;
}

std::vector<std::string> nvidia_query_arguments() {
    return {"--query-gpu=index,name,utilization.gpu,memory.used,memory.total,temperature.gpu,"
            "driver_version,pci.bus_id,utilization.encoder,utilization.decoder",
            "--format=csv,noheader,nounits"};
}

std::vector<GpuRecord> parse_nvidia_adapters(std::string_view text) {
    constexpr double kMiB = 1048576.0;
    std::vector<GpuRecord> gpus;
    for_each_line(text, [&](std::string_view line) {
        std::vector<std::string_view> f;
        size_t start = 0;
        while (true) {
            size_t comma = line.find(',', start);
            f.push_back(trim(line.substr(start, comma == line.npos ? line.npos : comma - start)));
            if (comma == line.npos)
                break;
            start = comma + 1;
        }
        if (f.size() < 8)
            return;
        GpuRecord g;
        g.id = "nv" + std::string(f[0]);
        g.vendor = "nvidia";
        g.name = std::string(f[1]);
        g.util = number_or_zero(f, 2);
        g.engines = {{"3D", number_or_zero(f, 2)},
                     {"VideoEncode", number_or_zero(f, 8)},
                     {"VideoDecode", number_or_zero(f, 9)}};
        g.ded_used = number_or_zero(f, 3) * kMiB;
        g.ded_total = number_or_zero(f, 4) * kMiB;
        g.temp = parse_number(f[5]);
        g.driver = std::string(f[6]);
        g.location = std::string(f[7]);
        gpus.push_back(std::move(g));
    });
    return gpus;
}

std::map<std::string, double> parse_nvidia_processes(std::string_view text) {
    std::map<std::string, double> procs;
    for_each_line(text, [&](std::string_view line) {
        if (line.starts_with("#"))
            return;
        auto parts = split_whitespace(line);
        if (parts.size() < 4)
            return;
        auto pid = parse_u32(parts[1]);
        auto sm = parse_number(parts[3]);
        if (!pid || !sm)
            return;
        auto [it, inserted] = procs.try_emplace(std::to_string(*pid), 0.0);
        double old = std::isnan(it->second) ? 0.0 : it->second;
        it->second = std::isnan(*sm) ? old : std::max(old, *sm);
    });
    return procs;
}

std::vector<GpuRecord> read_drm_adapters(const std::string& drm_root) {
    std::vector<GpuRecord> gpus;
    DIR* dir = ::opendir(drm_root.c_str());
    if (!dir)
        return gpus;
    while (dirent* e = ::readdir(dir)) {
        std::string name = lossy_utf8(e->d_name);
        if (!std::string_view(name).starts_with("card") || name.find('-') != std::string::npos)
            continue;
        std::string device = drm_root + "/" + e->d_name + "/device";
        std::string vendor(trim(read_file(device + "/vendor").value_or("")));
        if (vendor == "0x10de")
            continue;
        GpuRecord g;
        g.id = name;
        g.name = vendor == "0x1002" ? "AMD Radeon" : vendor == "0x8086" ? "Intel Graphics" : "GPU";
        g.vendor = lossy_utf8(vendor);
        g.util = number_in_file(device + "/gpu_busy_percent");
        g.engines = {{"3D", g.util}};
        g.ded_used = number_in_file(device + "/mem_info_vram_used");
        g.ded_total = number_in_file(device + "/mem_info_vram_total");
        if (auto hwmon = first_entry(device + "/hwmon"))
            if (auto t = number_in_file(device + "/hwmon/" + *hwmon + "/temp1_input"))
                g.temp = *t / 1000.0;
        char resolved[PATH_MAX];
        if (::realpath(device.c_str(), resolved))
            g.location = lossy_utf8(base_name(resolved));
        gpus.push_back(std::move(g));
    }
    ::closedir(dir);
    return gpus;
}

GpuSample sample_gpus(const std::string& drm_root) {
    GpuSample s;
    s.gpus = parse_nvidia_adapters(run_and_capture("nvidia-smi", nvidia_query_arguments()));
    if (!s.gpus.empty())
        s.procs =
            parse_nvidia_processes(run_and_capture("nvidia-smi", {"pmon", "-c", "1", "-s", "u"}));
    for (auto& g : read_drm_adapters(drm_root))
        s.gpus.push_back(std::move(g));
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    s.t = seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
    return s;
}

struct GpuCache::Shared {
    std::string drm_root;
    std::chrono::milliseconds period;
    Guarded<GpuSample> value;
    std::mutex mutex; // guards `stored` and `stop`; never held while sampling
    std::condition_variable changed;
    uint64_t stored = 0;
    bool stop = false;
};

GpuCache::GpuCache(std::string drm_root, std::chrono::milliseconds period)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->drm_root = std::move(drm_root);
    m_shared->period = period;
}

GpuCache::~GpuCache() {
    std::lock_guard lock(m_shared->mutex);
    m_shared->stop = true;
    m_shared->changed.notify_all();
}

bool GpuCache::start_sampler() {
    try {
        std::thread([shared = m_shared] {
            while (true) {
                GpuSample sample = sample_gpus(shared->drm_root);
                bool stored = false;
                if (auto guard = shared->value.lock("")) {
                    **guard = std::move(sample);
                    stored = true;
                }
                std::unique_lock lock(shared->mutex);
                if (stored) {
                    ++shared->stored;
                    shared->changed.notify_all();
                }
                if (shared->changed.wait_for(lock, shared->period, [&] { return shared->stop; }))
                    return;
            }
        }).detach();
        return true;
    } catch (const std::system_error& e) {
        log_line(std::string("sysmon: the graphics sampler could not be started: ") + e.what());
        return false;
    }
}

Guarded<GpuSample>& GpuCache::value() {
    return m_shared->value;
}

bool GpuCache::wait_for_samples(uint64_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_shared->mutex);
    return m_shared->changed.wait_for(lock, limit, [&] { return m_shared->stored >= count; });
}

GpuCache& shared_gpu_cache() {
    static GpuCache* cache = [] {
        auto* c = new GpuCache("/sys/class/drm");
        c->start_sampler();
        return c;
    }();
    return *cache;
}

} // namespace velto::system_monitor
