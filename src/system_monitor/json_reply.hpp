#pragma once
// The JSON replies of the system-monitor commands, built from the service values.
// Object keys come out in byte order (nlohmann::json objects are sorted maps).
// Text from the system is decoded lossily, so dump() never throws. Single-precision
// figures are widened to double (45.1f is written 45.099998474121094) and any value
// that is not finite is written as null.

#include <nlohmann/json.hpp>

#include "gpus.hpp"
#include "listings.hpp"
#include "processes.hpp"
#include "snapshot.hpp"
#include "startup.hpp"

namespace velto::system_monitor {

// A number, or null when it is not finite.
nlohmann::json finite_or_null(double value);
// A single-precision figure widened to double, or null when it is not finite.
nlohmann::json widened_or_null(float value);

nlohmann::json snapshot_json(const SystemSnapshot& snapshot);
nlohmann::json process_record_json(const ProcessRecord& record);
nlohmann::json service_json(const ServiceRecord& service);
nlohmann::json startup_json(const StartupEntry& entry);
nlohmann::json gpu_sample_json(const GpuSample& sample);

// The reply of sysmon_gpus from a cache: a copy of its value, or {"gpus": []} when
// its lock is poisoned.
nlohmann::json gpu_cache_reply(GpuCache& cache);

} // namespace velto::system_monitor
