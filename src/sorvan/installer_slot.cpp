#include "sorvan/installer_slot.hpp"

#include <sys/stat.h>

#include <utility>

#include "common/base64.hpp"
#include "sorvan/download.hpp"
#include "sorvan/messages.hpp"

namespace velto::sorvan {

Result<std::string> begin_download(InstallerSlot& slot, std::string_view filename, uint64_t total) {
    // The file is made before the lock is taken, as the self-update does.
    std::string path = VELTO_TRY(create_download_file(kInstallerFolder, filename));
    auto guard = VELTO_TRY(slot.lock(messages::kStatePoisoned));
    *guard = InstallerDownload{path, total, 0};
    return path;
}

Result<uint64_t> append_piece(InstallerSlot& slot, std::string_view data) {
    auto bytes = VELTO_TRY(decode_base64(data));
    auto guard = VELTO_TRY(slot.lock(messages::kStatePoisoned));
    if (!guard->path)
        return fail(std::string(messages::kNoDownload));
    // Under the lock: a cancel or begin cannot swap the file in between.
    VELTO_TRY(append_to_file(*guard->path, bytes));
    guard->received += bytes.size();
    return guard->received;
}

Result<void> cancel_download(InstallerSlot& slot) {
    auto guard = VELTO_TRY(slot.lock(messages::kStatePoisoned));
    if (auto path = std::exchange(guard->path, std::nullopt))
        remove_file(*path);
    guard->total = 0;
    guard->received = 0;
    return {};
}

Result<TakenDownload> take_download(InstallerSlot& slot) {
    auto guard = VELTO_TRY(slot.lock(messages::kStatePoisoned));
    if (!guard->path)
        return fail(std::string(messages::kNoDownload));
    TakenDownload taken{*std::exchange(guard->path, std::nullopt), guard->total, guard->received};
    guard->total = 0;
    guard->received = 0;
    return taken;
}

Result<void> check_complete(const TakenDownload& download) {
    struct stat st {};
    bool complete = ::stat(download.path.c_str(), &st) == 0 && st.st_size != 0 &&
                    static_cast<uint64_t>(st.st_size) == download.received &&
                    (download.total == 0 || download.total == download.received);
    if (complete)
        return {};
    remove_file(download.path);
    return fail(std::string(messages::kIncompleteDownload));
}

} // namespace velto::sorvan
