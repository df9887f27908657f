#pragma once
// What the sign-in integration tests use of the rig: scripted routes of the
// platform stand-in, its request log, the keyring through secret-tool, and
// programs run with their output captured.

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/child_process.hpp"

namespace velto::signin::test {

namespace fs = std::filesystem;
using nlohmann::json;

// Every token, ticket and refresh token in these tests contains this, so one
// search of the captured output finds any that leaked.
inline constexpr char kLeakMark[] = "LEAKx";

// Fails the test unless it runs inside the rig.
fs::path rig_dir();

// Writes a route file of the stand-in (read on every request; names sort).
void set_route(const std::string& name, const json& route);
// A route answering POSTs to `path` with `reply` (status, json/body, delay, …).
void route_post(const std::string& name, const std::string& path, json reply);
void clear_routes();

// The requests the stand-in logged after the first `from` ones.
std::vector<json> requests_since(size_t from);
size_t request_count();
std::vector<json> requests_to(const std::vector<json>& log, const std::string& path);

// The shared record's item as other apps see it, through secret-tool (which
// writes no "xdg:schema" attribute).
void plant_secret(const std::string& bytes);
std::optional<std::string> stored_secret();
void clear_secrets();
size_t stored_item_count();

struct RunResult {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs argv with extra environment, feeding `input` on standard input.
RunResult run(std::vector<std::string> argv,
              std::vector<std::pair<std::string, std::string>> env = {}, std::string input = "");

// The helper program beside the test binary (signin_helper).
std::string helper_path();

// A second process holding the device lock of `dir` until destroyed.
class LockHolder {
  public:
    explicit LockHolder(const fs::path& dir);
    ~LockHolder();
    bool holding() const { return m_holding; }

  private:
    Child m_child;
    bool m_holding = false;
};

// The text of a file, or nothing.
std::optional<std::string> read_file(const fs::path& p);

} // namespace velto::signin::test
