#include "sorvan/installer_slot.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

#include "common/base64.hpp"
#include "sorvan/download.hpp"
#include "sorvan/messages.hpp"

namespace velto::sorvan {

Result<std::string> begin_download(InstallerSlot& slot, std::string_view filename, uint64_t total) {
    // The file is made before the lock is taken, as the self-update does.
    DownloadFile file = VELTO_TRY(create_download_file(kInstallerFolder, filename));
    std::string path = file.path;
    auto guard = VELTO_TRY(slot.lock(messages::kStatePoisoned));
    *guard = InstallerDownload{std::move(file), total, 0};
    return path;
}

Result<uint64_t> append_piece(InstallerSlot& slot, std::string_view data) {
    auto bytes = VELTO_TRY(decode_base64(data));
    auto guard = VELTO_TRY(slot.lock(messages::kStatePoisoned));
    if (!guard->file)
        return fail(std::string(messages::kNoDownload));
    // Under the lock: a cancel or begin cannot swap the file in between.
    VELTO_TRY(append_to_file(*guard->file, bytes));
    guard->received += bytes.size();
    return guard->received;
}

Result<void> cancel_download(InstallerSlot& slot) {
    auto guard = VELTO_TRY(slot.lock(messages::kStatePoisoned));
    if (auto file = std::exchange(guard->file, std::nullopt))
        remove_file(*file);
    guard->total = 0;
    guard->received = 0;
    return {};
}

Result<TakenDownload> take_download(InstallerSlot& slot) {
    auto guard = VELTO_TRY(slot.lock(messages::kStatePoisoned));
    if (!guard->file)
        return fail(std::string(messages::kNoDownload));
    TakenDownload taken{*std::exchange(guard->file, std::nullopt), guard->total, guard->received};
    guard->total = 0;
    guard->received = 0;
    return taken;
}

Result<UniqueFd> open_complete(const TakenDownload& download) {
    auto file = open_download_file(download.file, O_RDONLY);
    struct stat st {};
    bool complete = file && ::fstat(file->get(), &st) == 0 && S_ISREG(st.st_mode) &&
                    st.st_size != 0 && static_cast<uint64_t>(st.st_size) == download.received &&
                    (download.total == 0 || download.total == download.received);
    if (complete)
        return std::move(*file);
    remove_file(download.file);
    return fail(std::string(messages::kIncompleteDownload));
}

} // namespace velto::sorvan
