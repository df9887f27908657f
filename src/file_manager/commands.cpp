#include "file_manager/commands.hpp"

#include <glib.h>

#include "common/utf8.hpp"
#include "file_manager/gate.hpp"
#include "file_manager/listing.hpp"
#include "file_manager/messages.hpp"
#include "file_manager/opener.hpp"
#include "file_manager/operations.hpp"
#include "file_manager/preview.hpp"
#include "file_manager/roots.hpp"
#include "file_manager/trash.hpp"
#include "file_manager/walk.hpp"

namespace velto::file_manager::commands {
namespace {

nlohmann::json path_reply(const std::string& path) {
    return {{"path", lossy_utf8(path)}};
}

nlohmann::json done_reply(std::size_t n) {
    return {{"done", n}};
}

void reap_opener(GPid pid, gint /*status*/, gpointer /*data*/) {
    g_spawn_close_pid(pid);
}

} // namespace

Result<nlohmann::json> fm_roots(std::string_view start) {
    VELTO_TRY(require_app_window(start));
    return to_json(read_roots());
}

Result<nlohmann::json> fm_list(std::string_view start, const std::string& path) {
    VELTO_TRY(require_app_window(start));
    VELTO_TRY(refuse_nul(path));
    return to_json(VELTO_TRY(list_folder(path)));
}

Result<std::string> fm_list_text(std::string_view start, const std::string& path) {
    VELTO_TRY(require_app_window(start));
    VELTO_TRY(refuse_nul(path));
    return list_folder_text(path);
}

Result<nlohmann::json> fm_search(std::string_view start, const std::string& root,
                                 const std::string& query, std::optional<std::size_t> limit) {
    VELTO_TRY(require_app_window(start));
    VELTO_TRY(refuse_nul(root));
    return to_json(search_tree(root, query, limit.value_or(kDefaultSearchLimit)));
}

Result<std::string> fm_search_text(std::string_view start, const std::string& root,
                                   const std::string& query, std::optional<std::size_t> limit) {
    VELTO_TRY(require_app_window(start));
    VELTO_TRY(refuse_nul(root));
    return to_json_text(search_tree(root, query, limit.value_or(kDefaultSearchLimit)));
}

Result<nlohmann::json> fm_props(std::string_view start, const std::string& path) {
    VELTO_TRY(require_app_window(start));
    VELTO_TRY(refuse_nul(path));
    auto props = properties(path);
    if (!props)
        return fail(std::string(messages::kNotFound));
    return to_json(*props);
}

Result<nlohmann::json> fm_preview(std::string_view start, const std::string& path) {
    VELTO_TRY(require_app_window(start));
    VELTO_TRY(refuse_nul(path));
    return to_json(VELTO_TRY(preview(path)));
}

Result<nlohmann::json> fm_open(std::string_view start, const std::string& path) {
    VELTO_TRY(require_app_window(start));
    VELTO_TRY(refuse_nul(path));
    pid_t pid = VELTO_TRY(start_opener(path));
    // Reaped by pid from the main loop whenever it ends; its status is of no interest.
    g_child_watch_add(pid, reap_opener, nullptr);
    return nullptr;
}

Result<nlohmann::json> fm_new_file(std::string_view start, const std::string& path) {
    VELTO_TRY(require_app_window(start));
    VELTO_TRY(refuse_nul(path));
    return path_reply(VELTO_TRY(new_file(path)));
}

Result<nlohmann::json> fm_mkdir(std::string_view start, const std::string& path) {
    VELTO_TRY(require_app_window(start));
    VELTO_TRY(refuse_nul(path));
    return path_reply(VELTO_TRY(make_folder(path)));
}

Result<nlohmann::json> fm_rename(std::string_view start, const std::string& path,
                                 const std::string& name) {
    VELTO_TRY(require_app_window(start));
    VELTO_TRY(refuse_nul(path));
    VELTO_TRY(refuse_nul(name));
    return path_reply(VELTO_TRY(rename_entry(path, name)));
}

Result<nlohmann::json> fm_copy(std::string_view start, const std::vector<std::string>& sources,
                               const std::string& dest) {
    VELTO_TRY(require_app_window(start));
    VELTO_TRY(refuse_nul(sources));
    VELTO_TRY(refuse_nul(dest));
    return done_reply(VELTO_TRY(copy_into(sources, dest)));
}

Result<nlohmann::json> fm_move(std::string_view start, const std::vector<std::string>& sources,
                               const std::string& dest) {
    VELTO_TRY(require_app_window(start));
    VELTO_TRY(refuse_nul(sources));
    VELTO_TRY(refuse_nul(dest));
    return done_reply(VELTO_TRY(move_into(sources, dest)));
}

Result<nlohmann::json> fm_trash(std::string_view start, const std::vector<std::string>& paths) {
    VELTO_TRY(require_app_window(start));
    VELTO_TRY(refuse_nul(paths));
    VELTO_TRY(trash_paths(paths));
    return done_reply(paths.size());
}

} // namespace velto::file_manager::commands
