/*
 * Builds the JSON replies by copying fields out of already gathered records, so the records are
 * left unchanged. Small helpers settle the special cases in one place: absent values and figures
 * that are not finite both end up as null. The larger builders assemble each nested array or
 * object in a local value first and then move it into the reply. Only gpu_cache_reply touches
 * shared state; it copies the sample under the lock and hands the copy to gpu_sample_json.
 */
#include "json_reply.hpp"

#include <cmath>

#include "common/utf8.hpp"

namespace velto::system_monitor {
namespace {

using nlohmann::json;

// Null keeps an absent text distinct from one that is present but empty, which is written as "".
json optional_text(const std::optional<std::string>& text) {
    return text ? json(lossy_utf8(*text)) : json(nullptr);
}

// An absent figure and one that is infinite or NaN both come out as null, so the reader of the
// reply cannot tell them apart.
json optional_number(const std::optional<double>& v) {
    return v ? finite_or_null(*v) : json(nullptr);
}

json gpu_json(const GpuRecord& g) {
    // Starting from an explicit object matters: a default json value is null, so an adapter
    // without engines would be written as null instead of {}. If two engines share a name, the
    // later value replaces the earlier one.
    json engines = json::object();
    for (const auto& [name, value] : g.engines)
        engines[name] = optional_number(value);
    json j = {{"id", lossy_utf8(g.id)},
              {"vendor", lossy_utf8(g.vendor)},
              {"name", lossy_utf8(g.name)},
              {"util", optional_number(g.util)},
              {"engines", std::move(engines)},
              {"ded_used", optional_number(g.ded_used)},
              {"ded_total", optional_number(g.ded_total)},
              {"temp", optional_number(g.temp)},
              {"location", optional_text(g.location)}};
    // Unlike location, which is null when absent, this key is left out altogether when the record
    // has no driver.
    if (g.driver)
        j["driver"] = lossy_utf8(*g.driver);
    return j;
}

} // namespace

// JSON has no notation for NaN or infinity, so the replacement happens before the value enters a
// reply.
json finite_or_null(double value) {
    return std::isfinite(value) ? json(value) : json(nullptr);
}

// The widening itself is exact, so the extra digits show the rounding already present in the
// float: 0.1f is written as 0.10000000149011612.
json widened_or_null(float value) {
    return finite_or_null(static_cast<double>(value));
}

json snapshot_json(const SystemSnapshot& s) {
    json cores = json::array();
    // A braced list whose elements are all pairs starting with a string becomes an object; one
    // element of another shape would turn the whole list into an array.
    for (const auto& c : s.cpu.cores)
        cores.push_back({{"mhz", c.mhz}, {"usage", widened_or_null(c.usage)}});
    json cpu = {{"brand", lossy_utf8(s.cpu.brand)},
                {"cores", std::move(cores)},
                {"logical", s.cpu.logical},
                {"mhz", s.cpu.mhz},
                {"physical", s.cpu.physical ? json(*s.cpu.physical) : json(nullptr)},
                {"usage", widened_or_null(s.cpu.usage)}};
    json disks = json::array();
    for (const auto& d : s.disks)
        disks.push_back({{"free", d.free},
                         {"fs", lossy_utf8(d.fs_type)},
                         {"kind", d.kind.text()},
                         {"mount", lossy_utf8(d.mount_point)},
                         {"name", lossy_utf8(d.name)},
                         {"removable", d.removable},
                         {"total", d.total}});
    json load = json::array();
    for (double l : s.load)
        load.push_back(finite_or_null(l));
    // Both used figures are differences held at 0. With a swap total of 100 and 30 free the result
    // is 70; should the available figure exceed the total, 0 is written rather than a wrapped or
    // negative number.
    json memory = {
        {"available", s.memory.available},
        {"swap_total", s.memory.swap_total},
        {"swap_used",
         s.memory.swap_total > s.memory.swap_free ? s.memory.swap_total - s.memory.swap_free : 0},
        {"total", s.memory.total},
        {"used", s.memory.total > s.memory.available ? s.memory.total - s.memory.available : 0}};
    json networks = json::array();
    for (const auto& n : s.networks)
        networks.push_back({{"name", lossy_utf8(n.name)},
                            {"rx_per_s", n.rx_per_s},
                            {"rx_total", n.rx_total},
                            {"tx_per_s", n.tx_per_s},
                            {"tx_total", n.tx_total},
                            {"virtual", n.is_virtual}});
    // "long" is a string even when name and version are absent, whereas those two keys become
    // null.
    json os = {{"arch", optional_text(s.os.arch)},
               {"boot", s.os.boot},
               {"host", optional_text(s.os.host)},
               {"kernel", optional_text(s.os.kernel)},
               {"long", lossy_utf8(s.os.long_version())},
               {"name", optional_text(s.os.name)},
               {"uptime", s.os.uptime},
               {"version", optional_text(s.os.version)}};
    // A sensor without a reading keeps its entry, with null for "c", so its label still reaches
    // the page.
    json temps = json::array();
    for (const auto& t : s.temps)
        temps.push_back({{"c", t.celsius ? widened_or_null(*t.celsius) : json(nullptr)},
                         {"critical", t.critical ? widened_or_null(*t.critical) : json(nullptr)},
                         {"label", lossy_utf8(t.label)}});
    return {{"cpu", std::move(cpu)},           {"disks", std::move(disks)},
            {"load", std::move(load)},         {"memory", std::move(memory)},
            {"networks", std::move(networks)}, {"os", std::move(os)},
            {"processes", s.processes},        {"temps", std::move(temps)}};
}

json process_record_json(const ProcessRecord& r) {
    return {{"pid", r.pid},
            {"ppid", r.ppid ? json(*r.ppid) : json(nullptr)},
            {"name", r.name},
            {"cpu", widened_or_null(r.cpu)},
            {"mem", r.mem},
            {"vmem", r.vmem},
            {"status", r.status},
            {"start", r.start},
            {"run", r.run},
            {"user", r.user ? json(*r.user) : json(nullptr)},
            {"exe", r.exe ? json(*r.exe) : json(nullptr)},
            {"cmd", r.cmd},
            {"read", r.read},
            {"written", r.written}};
}

json service_json(const ServiceRecord& s) {
    return {{"Name", lossy_utf8(s.name)},
            {"StartType", lossy_utf8(s.start_type)},
            {"Status", lossy_utf8(s.status)},
            {"DisplayName", lossy_utf8(s.display_name)}};
}

json startup_json(const StartupEntry& e) {
    return {{"Name", lossy_utf8(e.name)},
            {"Command", optional_text(e.command)},
            {"Location", lossy_utf8(e.location)},
            {"Enabled", e.enabled}};
}

json gpu_sample_json(const GpuSample& sample) {
    json gpus = json::array();
    for (const auto& g : sample.gpus)
        gpus.push_back(gpu_json(g));
    // An object from the start, so a sample without processes gives {} and not null.
    json procs = json::object();
    for (const auto& [pid, use] : sample.procs)
        procs[pid] = finite_or_null(use);
    json j = {{"gpus", std::move(gpus)}, {"procs", std::move(procs)}};
    // Without a time the key is missing rather than null, which marks the cache's first value,
    // before a sample has been stored.
    if (sample.t)
        j["t"] = *sample.t;
    return j;
}

json gpu_cache_reply(GpuCache& cache) {
    // Declared outside the inner block so that it outlives the guard: the lock is released at the
    // closing brace, and the JSON is built without holding up the sampler.
    GpuSample copy;
    {
        auto guard = cache.value().lock("");
        // This reply has no "procs" key, whereas an empty sample gives an empty "procs" object.
        if (!guard)
            return {{"gpus", json::array()}};
        copy = **guard;
    }
    return gpu_sample_json(copy);
}

} // namespace velto::system_monitor
