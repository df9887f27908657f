#include "file_manager/trash.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "common/os_error.hpp"
#include "common/utf8.hpp"
#include "file_manager/messages.hpp"
#include "file_manager/paths.hpp"

namespace velto::file_manager {
namespace {

Error trash_error(std::string_view kind, std::string_view path, std::string_view detail) {
    std::string text(messages::kTrashFailed);
    text.append(kind);
    text.append(" `");
    text.append(lossy_utf8(path));
    text.append("`");
    if (!detail.empty()) {
        text.append(": ");
        text.append(detail);
    }
    return fail(std::move(text));
}

Result<std::string> resolve(const std::string& path) {
    if (path.empty())
        return trash_error("could not resolve", path, "empty path");
    std::string abs = path;
    if (path[0] != '/') {
        char* cwd = ::getcwd(nullptr, 0);
        if (!cwd)
            return trash_error("could not access", messages::kCurrentDirectory,
                               os_error_text(errno));
        abs = join_path(cwd, path);
        std::free(cwd);
    }
    auto name = file_name(abs);
    auto parent = parent_path(abs);
    if (!name || !parent)
        return trash_error("could not resolve", path, os_error_text(EINVAL));
    char* real = ::realpath(std::string(*parent).c_str(), nullptr);
    if (!real)
        return trash_error("could not resolve", path, os_error_text(errno));
    std::string out = join_path(real, *name);
    std::free(real);
    return out;
}

} // namespace

Result<void> trash_paths(const std::vector<std::string>& paths) {
    std::vector<std::string> resolved;
    resolved.reserve(paths.size());
    for (const std::string& p : paths)
        resolved.push_back(VELTO_TRY(resolve(p)));
    for (const std::string& p : resolved) {
        std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(p.c_str()),
                                                               g_object_unref);
        GError* error = nullptr;
        if (!g_file_trash(file.get(), nullptr, &error)) {
            std::string detail = error ? lossy_utf8(error->message) : "unknown failure";
            g_clear_error(&error);
            return trash_error("could not move to the trash", p, detail);
        }
    }
    return {};
}

} // namespace velto::file_manager
