#include "main/update.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <thread>

#include "common/ascii_text.hpp"
#include "common/base64.hpp"
#include "common/child_process.hpp"
#include "common/log.hpp"
#include "common/os_error.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8.hpp"
#include "sorvan/download.hpp"
#include "velto/build_config.hpp"
#include "window_shell/application.hpp"

namespace velto::shell {

static_assert(update_keys_well_formed(build::kUpdateKeys),
              "VELTO_UPDATE_KEYS must list Ed25519 public keys of 64 hex digits, comma-separated");

namespace {

constexpr size_t kSignatureSize = 64; // bytes of an Ed25519 signature

bool verify_with(const Ed25519PublicKey& key, std::span<const unsigned char> signature,
                 std::span<const unsigned char> package) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
        EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!pkey || !ctx)
        return false;
    // Ed25519 signs the message itself (no separate digest), so it is checked in one call.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), package.data(),
                            package.size()) == 1;
}

// Puts a staged download back under `path`, unless a new file took that name
// meanwhile (it then stays where it is), and removes the staging folder.
void unstage_download(const std::string& staged, const std::string& path) {
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        ::rmdir(std::filesystem::path(staged).parent_path().c_str());
}

// The signature check of install over the `size` bytes of the file held open
// as `fd`, read through a read-only mapping of that descriptor: the package
// is never copied into memory, and what is checked is what the descriptor
// starts. Returns whether the package is a script (it starts with "#!").
// Fails with the check's texts or the system's error text.
Result<bool> verify_mapped_package(int fd, size_t size, const std::optional<std::string>& signature,
                                   std::string_view trusted_keys) {
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
        return os_error(errno);
    (void)::madvise(map, size, MADV_SEQUENTIAL);
    std::span<const unsigned char> bytes(static_cast<const unsigned char*>(map), size);
    Result<void> verified = verify_update_signature(bytes, signature, trusted_keys);
    const bool is_script = size >= 2 && bytes[0] == '#' && bytes[1] == '!';
    ::munmap(map, size);
    VELTO_TRY(verified);
    return is_script;
}

// Moves the download at `path`, held open as `fd`, out of reach of every
// later update command, here or in another app of the platform: into a fresh
// folder ".installing-XXXXXX" beside it, under its own file name (the
// desktop's opener goes by it). No cleaned installer name starts with a dot or
// holds a folder, so no begin can name that file, and a begin of the old name
// makes a new file instead of cutting this one. Returns the new path. Fails
// with the system's error text, or "incomplete download" when the name no
// longer led to the file held open (it is then put back).
Result<std::string> stage_download(const std::string& path, int fd) {
    namespace fs = std::filesystem;
    std::string folder = (fs::path(path).parent_path() / ".installing-XXXXXX").string();
    if (!::mkdtemp(folder.data()))
        return os_error(errno);
    std::string staged = (fs::path(folder) / fs::path(path).filename()).string();
    if (::rename(path.c_str(), staged.c_str()) != 0) {
        int err = errno;
        ::rmdir(folder.c_str());
        return os_error(err);
    }
    struct stat held {};
    struct stat moved {};
    if (::fstat(fd, &held) != 0 || ::lstat(staged.c_str(), &moved) != 0 ||
        held.st_dev != moved.st_dev || held.st_ino != moved.st_ino) {
        unstage_download(staged, path);
        return fail(std::string(kUpdateIncomplete));
    }
    return staged;
}

// Starts the program held open as `program_fd` as a grandchild (the middle
// process is reaped at once, the installer is nobody's child to wait for) with
// argv `argv`, our environment, our standard input and the null device as
// standard output and error. A script needs its descriptor after exec (its
// interpreter opens /dev/fd/N); a binary does not get it. Fails with the
// system's text for the failed exec (or the set-up before it).
Result<void> spawn_detached_from_fd(int program_fd, bool is_script,
                                    const std::vector<std::string>& argv) {
    SpawnOptions options;
    options.argv = argv;
    options.program_file = ProgramFile{program_fd, is_script};
    options.out = Stdio::Null;
    options.err = Stdio::Null;
    return spawn_detached(options);
}

void start_quit_thread(std::function<void(int)> exit_app) {
    try {
        std::thread([exit_app = std::move(exit_app)] {
            std::this_thread::sleep_for(kQuitDelay);
            if (exit_app)
                exit_app(0);
        }).detach();
    } catch (const std::exception&) {
        // The installer runs already; the shell then stays until it is closed.
        log_line("update: the quit thread could not be started");
    }
}

} // namespace

int32_t update_percent(uint64_t received, uint64_t total) {
    if (total == 0)
        return -1;
    double percent = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
    if (std::isnan(percent))
        return 0;
    // At most 100, and never negative: the cast below cannot overflow.
    return static_cast<int32_t>(std::min(percent, 100.0));
}

std::string update_progress_payload(uint64_t received, uint64_t total, int32_t percent) {
    std::string out;
    out.reserve(64);
    out += "{\"received\":";
    out += std::to_string(received);
    out += ",\"total\":";
    out += std::to_string(total);
    out += ",\"percent\":";
    out += std::to_string(percent);
    out += '}';
    return out;
}

std::vector<Ed25519PublicKey> parse_update_keys(std::string_view list) {
    std::vector<Ed25519PublicKey> keys;
    while (true) {
        size_t comma = list.find(',');
        std::string_view item = detail::trim_spaces(list.substr(0, comma));
        if (item.size() == 64 && update_keys_well_formed(item)) {
            Ed25519PublicKey key{};
            for (size_t i = 0; i < key.size(); ++i)
                key[i] = static_cast<unsigned char>(hex_value(item[2 * i]) * 16 +
                                                    hex_value(item[2 * i + 1]));
            keys.push_back(key);
        }
        if (comma == std::string_view::npos)
            return keys;
        list.remove_prefix(comma + 1);
    }
}

Result<void> verify_update_signature(std::span<const unsigned char> package,
                                     const std::optional<std::string>& signature,
                                     std::string_view trusted_keys) {
    std::vector<Ed25519PublicKey> keys = parse_update_keys(trusted_keys);
    if (keys.empty())
        return fail(std::string(kUpdateNoTrustedKey));
    if (!signature || signature->empty())
        return fail(std::string(kUpdateMissingSignature));
    auto decoded = decode_base64(*signature);
    if (!decoded || decoded->size() != kSignatureSize)
        return fail(std::string(kUpdateBadSignature));
    for (const auto& key : keys)
        if (verify_with(key, *decoded, package))
            return {};
    return fail(std::string(kUpdateBadSignature));
}

Result<nlohmann::json> install_update(UpdateSlot& slot, std::string_view trusted_keys,
                                      std::function<void(int)> exit_app) {
    UpdateDownload download;
    {
        auto guard = VELTO_TRY(slot.lock(kUpdateStatePoisoned));
        if (!*guard)
            return fail(std::string(kUpdateNoDownload));
        download = **guard;
    }

    // The one descriptor that is checked and then run.
    UniqueFd file{::open(download.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 ||
        static_cast<uint64_t>(st.st_size) != download.received)
        return fail(std::string(kUpdateIncomplete));
    if (download.total != 0 && download.total != download.received)
        return fail(std::string(kUpdateSizeMismatch));
    if (download.received > std::numeric_limits<size_t>::max())
        return fail(std::string(kUpdateIncomplete));

    // Moved before it is checked: from here on no command reaches these bytes,
    // for as long as the installer or the desktop's opener may read them.
    const std::string staged = VELTO_TRY(stage_download(download.path, file.get()));
    auto put_back = [&](Error e) -> Error {
        unstage_download(staged, download.path);
        return e;
    };
    auto script = verify_mapped_package(file.get(), static_cast<size_t>(download.received),
                                        download.signature, trusted_keys);
    if (!script)
        return put_back(script.error());

    std::string name =
        ascii_lower(lossy_utf8(std::filesystem::path(download.path).filename().string()));
    Result<void> started;
    if (name.ends_with(".exe") || name.ends_with(".msi")) {
        started = spawn_detached_from_fd(file.get(), *script, {staged, "/S", "/UPDATE", "/R"});
    } else if (name.ends_with(".appimage")) {
        (void)::fchmod(file.get(), 0755);
        started = spawn_detached_from_fd(file.get(), *script, {staged});
    } else {
        // The desktop's handler opens the package by name, maybe long after
        // the shell has quit; the staged name leads to the checked bytes only.
        SpawnOptions options;
        options.argv = {"xdg-open", staged};
        options.out = Stdio::Null;
        options.err = Stdio::Null;
        started = spawn_detached(options);
    }
    if (!started)
        return put_back(fail(std::string(kFailedToStartInstaller) + started.error().text));

    // The slot lets go of the started file: a later chunk or install finds no
    // download, as after a fresh start.
    if (auto guard = slot.lock(kUpdateStatePoisoned)) {
        std::optional<UpdateDownload>& held = **guard;
        if (held && held->path == download.path)
            held.reset();
    }
    start_quit_thread(std::move(exit_app));
    return nlohmann::json(lossy_utf8(staged));
}

namespace commands {

Result<nlohmann::json> velto_update_begin(UpdateSlot& slot, const std::string& filename,
                                          std::optional<uint64_t> total,
                                          const std::optional<std::string>& signature) {
    std::string path = VELTO_TRY(sorvan::create_download_file(sorvan::kUpdateFolder, filename));
    auto guard = VELTO_TRY(slot.lock(kUpdateStatePoisoned));
    // An earlier download is forgotten; its file stays where it is.
    *guard = UpdateDownload{path, total.value_or(0), 0, signature};
    return nlohmann::json(lossy_utf8(path));
}

Result<nlohmann::json> velto_update_chunk(EventSink& events, UpdateSlot& slot,
                                          const std::string& data) {
    auto bytes = VELTO_TRY(decode_base64(data));
    uint64_t received = 0;
    uint64_t total = 0;
    {
        auto guard = VELTO_TRY(slot.lock(kUpdateStatePoisoned));
        if (!*guard)
            return fail(std::string(kUpdateNoDownload));
        UpdateDownload& download = **guard;
        VELTO_TRY(sorvan::append_to_file(download.path, bytes));
        download.received += bytes.size();
        received = download.received;
        total = download.total;
    }
    (void)events.emit(kUpdateProgressEvent,
                      update_progress_payload(received, total, update_percent(received, total)));
    return nlohmann::json(received);
}

Result<nlohmann::json> velto_update_install(ws::Application& app, UpdateSlot& slot) {
    return install_update(slot, build::kUpdateKeys, [&app](int status) { app.exit(status); });
}

} // namespace commands
} // namespace velto::shell
