#include "commands.hpp"

#include <algorithm>
#include <cstdlib>

#include "common/utf8.hpp"
#include "messages.hpp"
#include "quarantine.hpp"
#include "scanner.hpp"
#include "signatures.hpp"
#include "tools.hpp"

namespace velto::security_suite::commands {

using nlohmann::json;

namespace {

json findings_json(const std::vector<Finding>& findings) {
    json out = json::array();
    for (const Finding& f : findings)
        out.push_back(json{{"path", lossy_utf8(f.path)}, {"signature", f.signature}});
    return out;
}

} // namespace

Result<json> status(SuiteState& state) {
    auto data = VELTO_TRY(state.lock());
    return json{{"quarantine_count", data->quarantine.size()},
                {"rt_dirs", data->rt_dirs},
                {"rt_on", data->rt_on},
                {"shield", data->shield}};
}

Result<json> av_scan(SuiteState&, const std::string& mode, const std::optional<std::string>& path) {
    std::string root = VELTO_TRY(scan_root(mode, path, std::getenv("HOME")));
    uint64_t scanned = 0;
    std::vector<Finding> findings;
    scan_path(root, scanned, findings);
    return json{{"files", findings_json(findings)},
                {"infected", findings.size()},
                {"mode", mode},
                {"root", lossy_utf8(root)},
                {"scanned", scanned}};
}

Result<json> usb_scan(SuiteState& state, const std::string& path) {
    auto data = VELTO_TRY(state.lock());
    UsbScan scan = security_suite::usb_scan(path);
    return json{
        {"infected", findings_json(scan.infected)}, {"path", path}, {"scanned", scan.scanned}};
}

Result<json> download_check(SuiteState& state, const std::string& path) {
    auto data = VELTO_TRY(state.lock());
    auto found = match_signatures(path);
    return json{{"infected", found.has_value()},
                {"path", path},
                {"signature", found ? json(std::string(*found)) : json(nullptr)}};
}

Result<json> av_quarantine(SuiteState& state, const std::string& path) {
    auto data = VELTO_TRY(state.lock());
    Quarantined q = VELTO_TRY(quarantine_file(*data, state.settings().quarantine_dir, path));
    return json{{"original", path}, {"quarantined", q.name}, {"size", q.size}};
}

Result<json> av_quarantine_list(SuiteState& state) {
    auto data = VELTO_TRY(state.lock());
    json items = json::array();
    for (const ListedEntry& e : list_quarantine(*data))
        items.push_back(json{{"name", e.name}, {"original", e.original}, {"size", e.size}});
    return json{{"items", std::move(items)}};
}

Result<json> av_quarantine_restore(SuiteState& state, const std::string& name) {
    auto data = VELTO_TRY(state.lock());
    std::string to = VELTO_TRY(restore_entry(*data, name));
    return json{{"restored", name}, {"to", std::move(to)}};
}

Result<json> av_quarantine_delete(SuiteState& state, const std::string& name) {
    auto data = VELTO_TRY(state.lock());
    VELTO_TRY(delete_entry(*data, name));
    return json{{"deleted", name}};
}

Result<json> shield_folders(SuiteState& state) {
    auto data = VELTO_TRY(state.lock());
    return json{{"folders", data->shield}};
}

Result<json> shield_add(SuiteState& state, const std::string& folder) {
    auto data = VELTO_TRY(state.lock());
    auto& shield = data->shield;
    if (std::find(shield.begin(), shield.end(), folder) == shield.end())
        shield.push_back(folder);
    return json{{"folders", shield}};
}

Result<json> shield_remove(SuiteState& state, const std::string& folder) {
    auto data = VELTO_TRY(state.lock());
    std::erase(data->shield, folder);
    return json{{"folders", data->shield}};
}

Result<json> rt_protect(SuiteState& state, bool on) {
    auto data = VELTO_TRY(state.lock());
    data->rt_on = on;
    return json{{"dirs", data->rt_dirs}, {"on", on}};
}

Result<json> exclusions(SuiteState& state) {
    auto data = VELTO_TRY(state.lock());
    return json{{"paths", json::array()}};
}

Result<json> exclusion_add(SuiteState& state, const std::string& path) {
    auto data = VELTO_TRY(state.lock());
    return json{{"added", path}};
}

Result<json> exclusion_remove(SuiteState& state, const std::string& path) {
    auto data = VELTO_TRY(state.lock());
    return json{{"removed", path}};
}

Result<json> schedule(SuiteState& state) {
    auto data = VELTO_TRY(state.lock());
    return json{{"items", json::array()}};
}

Result<json> schedule_add(SuiteState& state, const std::string& mode, const std::string& time) {
    auto data = VELTO_TRY(state.lock());
    return json{{"added", json{{"mode", mode}, {"time", time}}}};
}

Result<json> schedule_remove(SuiteState& state, const std::string& id) {
    auto data = VELTO_TRY(state.lock());
    return json{{"removed", id}};
}

Result<json> history(SuiteState& state) {
    auto data = VELTO_TRY(state.lock());
    return json{{"events", json::array()}};
}

Result<json> fw_rules(SuiteState& state) {
    auto data = VELTO_TRY(state.lock());
    json rules = json::array();
    for (std::string& r : list_firewall_rules(ufw_status_text()))
        rules.push_back(json{{"rule", std::move(r)}});
    return json{{"engine", "ufw"}, {"rules", std::move(rules)}};
}

Result<json> fw_set_rule(SuiteState& state, const std::string& name, const std::string& action,
                         std::optional<uint16_t> port) {
    auto data = VELTO_TRY(state.lock());
    VELTO_TRY(set_firewall_rule(action, port));
    return json{{"action", action_word(action)}, {"engine", "ufw"}, {"set", name}};
}

Result<json> net_inspect(SuiteState& state) {
    auto data = VELTO_TRY(state.lock());
    json connections = json::array();
    for (Connection& c : inspect_connections(ss_text()))
        connections.push_back(json{{"local", std::move(c.local)},
                                   {"pid", std::move(c.pid)},
                                   {"remote", std::move(c.remote)}});
    return json{{"connections", std::move(connections)}, {"engine", "ss"}};
}

Result<json> av_update(SuiteState& state) {
    auto data = VELTO_TRY(state.lock());
    const std::string mirror = state.settings().web_origin + "/clamav";
    const bool online = mirror_answered(curl_probe(mirror));
    return json{{"message", online ? messages::signatures_updated() : messages::signatures_kept()},
                {"mirror", mirror},
                {"online", online}};
}

} // namespace velto::security_suite::commands
