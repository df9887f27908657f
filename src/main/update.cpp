#include "main/update.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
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
#include "common/write_all.hpp"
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

// A package copy of the shell's own: a file in a fresh folder of the
// download folder, which only the shell has written.
struct PackageCopy {
    std::shared_ptr<const sorvan::DownloadFolder> parent; // the download folder
    std::string folder_name;                              // ".installing-XXXXXX"
    UniqueFd folder;
    std::string name; // the download's own name (the desktop's opener goes by it)
    std::string path; // where it is, for the opener and the reply
    UniqueFd file;    // the copy, read-only
};

// Removes the copy and its folder (failures are ignored: at worst an
// unstarted copy stays where no command reaches it).
void remove_copy(const PackageCopy& copy) {
    if (copy.folder)
        (void)::unlinkat(copy.folder.get(), copy.name.c_str(), 0);
    (void)::unlinkat(copy.parent->fd.get(), copy.folder_name.c_str(), AT_REMOVEDIR);
}

// Makes a folder ".installing-" + 6 random letters or digits (mode 0700) in
// the folder held as `parent`, as mkdtemp does by name: no cleaned installer
// name starts with a dot, so no command names it or anything in it. Returns
// its name. Fails with the system's error text.
Result<std::string> make_copy_folder(int parent) {
    static constexpr std::string_view kLetters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr int kAttempts = 100; // as many names as mkdtemp tries, roughly
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return os_error(errno);
        std::string name = ".installing-";
        for (unsigned char b : random)
            name += kLetters[b % kLetters.size()];
        if (::mkdirat(parent, name.c_str(), 0700) == 0)
            return name;
        if (errno != EEXIST)
            return os_error(errno);
    }
    return os_error(EEXIST);
}

// Copies the first `size` bytes of the page's file, held open for reading as
// `from` (at its start), into a new copy beside it (make_copy_folder), closes
// the writing descriptor (O_CLOEXEC: no program started meanwhile inherits
// it) and opens the copy read-only. Fails with the system's error text, or
// "incomplete download" when the file ends before `size`; nothing stays then.
Result<PackageCopy> copy_package(const sorvan::DownloadFile& download, int from, uint64_t size) {
    PackageCopy copy;
    copy.parent = download.folder;
    copy.name = download.name;
    copy.folder_name = VELTO_TRY(make_copy_folder(copy.parent->fd.get()));
    copy.path = (std::filesystem::path(copy.parent->path) / copy.folder_name / copy.name).string();
    auto failed = [&](Error e) -> Error {
        remove_copy(copy);
        return e;
    };
    copy.folder.reset(::openat(copy.parent->fd.get(), copy.folder_name.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!copy.folder)
        return failed(os_error(errno));
    UniqueFd out{::openat(copy.folder.get(), copy.name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (!out)
        return failed(os_error(errno));
    auto copied = copy_bytes(from, out.get(), size);
    if (!copied)
        return failed(copied.error());
    if (*copied != size)
        return failed(fail(std::string(kUpdateIncomplete)));
    if (!out.close() && errno != EINTR)
        return failed(os_error(errno));
    copy.file.reset(
        ::openat(copy.folder.get(), copy.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!copy.file)
        return failed(os_error(errno));
    return copy;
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

    auto page = sorvan::open_download_file(download.file, O_RDONLY);
    struct stat st {};
    if (!page || ::fstat(page->get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 ||
        static_cast<uint64_t>(st.st_size) != download.received)
        return fail(std::string(kUpdateIncomplete));
    if (download.total != 0 && download.total != download.received)
        return fail(std::string(kUpdateSizeMismatch));
    if (download.received > std::numeric_limits<size_t>::max())
        return fail(std::string(kUpdateIncomplete));
    const auto size = static_cast<size_t>(download.received);

    // From here on only the copy counts: the page's file may grow, shrink or
    // change under any name or descriptor, and none of it reaches what runs.
    const PackageCopy copy = VELTO_TRY(copy_package(download.file, page->get(), size));
    page->reset();
    auto failed = [&](Error e) -> Error {
        remove_copy(copy);
        return e;
    };
    auto script = verify_mapped_package(copy.file.get(), size, download.signature, trusted_keys);
    if (!script)
        return failed(script.error());

    std::string name = ascii_lower(lossy_utf8(download.file.name));
    Result<void> started;
    if (name.ends_with(".exe") || name.ends_with(".msi")) {
        started =
            spawn_detached_from_fd(copy.file.get(), *script, {copy.path, "/S", "/UPDATE", "/R"});
    } else if (name.ends_with(".appimage")) {
        (void)::fchmod(copy.file.get(), 0755);
        started = spawn_detached_from_fd(copy.file.get(), *script, {copy.path});
    } else {
        // The desktop's handler opens the package by name, maybe long after
        // the shell has quit: the copy's name leads to the checked bytes only.
        SpawnOptions options;
        options.argv = {"xdg-open", copy.path};
        options.out = Stdio::Null;
        options.err = Stdio::Null;
        started = spawn_detached(options);
    }
    if (!started)
        return failed(fail(std::string(kFailedToStartInstaller) + started.error().text));

    // The slot lets go of the started download: a later chunk or install finds
    // none, as after a fresh start, so a second install cannot start it again.
    if (auto guard = slot.lock(kUpdateStatePoisoned)) {
        std::optional<UpdateDownload>& held = **guard;
        if (held && held->file.folder == download.file.folder &&
            held->file.name == download.file.name)
            held.reset();
    }
    start_quit_thread(std::move(exit_app));
    return nlohmann::json(lossy_utf8(copy.path));
}

namespace commands {

Result<nlohmann::json> velto_update_begin(UpdateSlot& slot, const std::string& filename,
                                          std::optional<uint64_t> total,
                                          const std::optional<std::string>& signature) {
    sorvan::DownloadFile file =
        VELTO_TRY(sorvan::create_download_file(sorvan::kUpdateFolder, filename));
    std::string path = file.path;
    auto guard = VELTO_TRY(slot.lock(kUpdateStatePoisoned));
    // An earlier download is forgotten; its file stays where it is.
    *guard = UpdateDownload{std::move(file), total.value_or(0), 0, signature};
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
        VELTO_TRY(sorvan::append_to_file(download.file, bytes));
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
