#include "sorvan/commands.hpp"

#include "common/utf8.hpp"
#include "sorvan/install.hpp"
#include "sorvan/installed_apps.hpp"

namespace velto::sorvan::commands {

using nlohmann::json;

Result<json> velto_sorvan_begin(InstallerSlot& slot, const std::string& filename,
                                std::optional<uint64_t> total) {
    std::string path = VELTO_TRY(begin_download(slot, filename, total.value_or(0)));
    return json(lossy_utf8(path));
}

Result<json> velto_sorvan_chunk(InstallerSlot& slot, const std::string& data) {
    return json(VELTO_TRY(append_piece(slot, data)));
}

Result<json> velto_sorvan_cancel(InstallerSlot& slot) {
    VELTO_TRY(cancel_download(slot));
    return json(nullptr);
}

Result<json> velto_sorvan_install(InstallerSlot& slot, const std::optional<std::string>& kind) {
    TakenDownload download = VELTO_TRY(take_download(slot));
    UniqueFd file = VELTO_TRY(open_complete(download));
    InstallOutcome outcome =
        VELTO_TRY(install_package(download.file, file.get(), kind.value_or("")));
    json reply = json::object();
    reply["exit"] = outcome.exit;
    if (outcome.path)
        reply["path"] = *outcome.path;
    return reply;
}

Result<json> velto_sorvan_installed() {
    json list = json::array();
    for (const InstalledApp& app : list_installed_appimages())
        list.push_back(json{{"key", app.key},
                            {"location", app.location},
                            {"name", app.name},
                            {"version", app.version}});
    return list;
}

Result<json> velto_sorvan_launch(const std::string& path) {
    VELTO_TRY(launch_program(path));
    return json(nullptr);
}

} // namespace velto::sorvan::commands
