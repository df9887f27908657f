/*
 * Takes a page command's arguments through a NUL check and a service call, then shapes the result
 * as a JSON value or ready text. VELTO_TRY leaves the function on the first failure, so the check
 * has to precede the call that acts on the file system.
 */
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
    // dump() throws on invalid UTF-8 by default, so raw path bytes are made lossy first; the page
    // may then hold a path that no longer names the file.
    return {{"path", lossy_utf8(path)}};
}

nlohmann::json done_reply(std::size_t n) {
    return {{"done", n}};
}

void reap_opener(GPid pid, gint /*status*/, gpointer /*data*/) {
    // GLib has already reaped the child when it calls this, so there is no waitpid here.
    g_spawn_close_pid(pid);
}

} // namespace

Result<nlohmann::json> fm_roots() {
    return to_json(read_roots());
}

Result<nlohmann::json> fm_list(const std::string& path) {
    VELTO_TRY(refuse_nul(path));
    return to_json(VELTO_TRY(list_folder(path)));
}

Result<JsonText> fm_list_text(const std::string& path) {
    VELTO_TRY(refuse_nul(path));
    return JsonText{VELTO_TRY(list_folder_text(path))};
}

Result<nlohmann::json> fm_search(const std::string& root, const std::string& query,
                                 std::optional<std::size_t> limit) {
    VELTO_TRY(refuse_nul(root));
    // Only an absent limit takes the default; an explicit 0 is passed on as 0.
    return to_json(search_tree(root, query, limit.value_or(kDefaultSearchLimit)));
}

Result<JsonText> fm_search_text(const std::string& root, const std::string& query,
                                std::optional<std::size_t> limit) {
    VELTO_TRY(refuse_nul(root));
    return JsonText{to_json_text(search_tree(root, query, limit.value_or(kDefaultSearchLimit)))};
}

Result<nlohmann::json> fm_props(const std::string& path) {
    VELTO_TRY(refuse_nul(path));
    auto props = properties(path);
    if (!props)
        return fail(std::string(messages::kNotFound));
    return to_json(*props);
}

Result<nlohmann::json> fm_preview(const std::string& path) {
    VELTO_TRY(refuse_nul(path));
    return to_json(VELTO_TRY(preview(path)));
}

Result<nlohmann::json> fm_open(const std::string& path) {
    VELTO_TRY(refuse_nul(path));
    // start_opener gives up its hold on the child, so returning before the watch is added would
    // leave a zombie.
    pid_t pid = VELTO_TRY(start_opener(path));
    // Reaped by pid from the main loop whenever it ends; its status is of no interest.
    g_child_watch_add(pid, reap_opener, nullptr);
    return nullptr;
}

Result<nlohmann::json> fm_new_file(const std::string& path) {
    VELTO_TRY(refuse_nul(path));
    return path_reply(VELTO_TRY(new_file(path)));
}

Result<nlohmann::json> fm_mkdir(const std::string& path) {
    VELTO_TRY(refuse_nul(path));
    return path_reply(VELTO_TRY(make_folder(path)));
}

Result<nlohmann::json> fm_rename(const std::string& path, const std::string& name) {
    VELTO_TRY(refuse_nul(path));
    // rename_entry itself checks only for an empty name and '/'; without this line "a\0b" would be
    // cut to "a" at c_str().
    VELTO_TRY(refuse_nul(name));
    return path_reply(VELTO_TRY(rename_entry(path, name)));
}

Result<nlohmann::json> fm_copy(const std::vector<std::string>& sources, const std::string& dest) {
    VELTO_TRY(refuse_nul(sources));
    VELTO_TRY(refuse_nul(dest));
    // copy_into stops at the first failure, and sources copied before it stay copied although the
    // reply is only an error.
    return done_reply(VELTO_TRY(copy_into(sources, dest)));
}

Result<nlohmann::json> fm_move(const std::vector<std::string>& sources, const std::string& dest) {
    VELTO_TRY(refuse_nul(sources));
    VELTO_TRY(refuse_nul(dest));
    return done_reply(VELTO_TRY(move_into(sources, dest)));
}

Result<nlohmann::json> fm_trash(const std::vector<std::string>& paths) {
    VELTO_TRY(refuse_nul(paths));
    VELTO_TRY(trash_paths(paths));
    return done_reply(paths.size());
}

} // namespace velto::file_manager::commands
