#pragma once
// The security suite's managed state: the protected folders, the real-time switch
// and its folders, and the quarantine, in memory only, behind one lock (Guarded;
// a poisoned lock is answered "busy"). Beside it, outside the lock, the build's
// settings that the commands need, so that tests can point them elsewhere.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/guarded.hpp"
#include "common/result.hpp"

namespace velto::security_suite {

// One quarantined file: the path given to av_quarantine, unchanged, and the
// bytes read from it then.
struct QuarantineEntry {
    std::string original;
    std::string content;
};

struct SuiteData {
    std::vector<std::string> shield;                   // in the order of adding, no two byte-equal
    std::vector<std::string> rt_dirs;                  // fixed at creation; no command changes it
    std::map<std::string, QuarantineEntry> quarantine; // by entry name
    bool rt_on = false;
};

struct SuiteSettings {
    // Where av_quarantine puts its copies (build setting VELTO_QUARANTINE_DIR).
    std::string quarantine_dir;
    // The platform's web origin, "https://" + the web host; the signature mirror
    // is this followed by "/clamav".
    std::string web_origin;
};

// The settings of this build.
SuiteSettings build_settings();

class SuiteState {
  public:
    using Guard = Guarded<SuiteData>::Guard;

    explicit SuiteState(SuiteSettings settings = build_settings(), SuiteData initial = {})
        : m_settings(std::move(settings)), m_data(std::move(initial)) {}

    const SuiteSettings& settings() const { return m_settings; }

    // Waits for the lock; fails with messages::busy() when it is poisoned.
    Result<Guard> lock();

    // The guarded record itself, for tests that poison it.
    Guarded<SuiteData>& guarded() { return m_data; }

  private:
    const SuiteSettings m_settings;
    Guarded<SuiteData> m_data;
};

// The state the set-up hook registers: the build's settings, rt_on false, no
// real-time folders, no shield folders, an empty quarantine.
std::shared_ptr<SuiteState> make_initial_state();

} // namespace velto::security_suite
