#include "sorvan/install.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/ascii_text.hpp"
#include "common/child_process.hpp"
#include "common/os_error.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8.hpp"
#include "common/write_all.hpp"
#include "sorvan/download.hpp"
#include "sorvan/messages.hpp"

namespace velto::sorvan {
namespace {

namespace fs = std::filesystem;

// A name in the applications folder that the listing never shows (it does
// not end in ".appimage"): ".<name>.<16 hex digits>.part".
std::string temporary_name(const std::string& name) {
    unsigned char random[8] = {};
    if (::getrandom(random, sizeof random, 0) != sizeof random) {
        // Without random bytes the pid still keeps two shells apart; O_EXCL
        // keeps two installs of one shell apart.
        uint64_t pid = static_cast<uint64_t>(::getpid());
        for (size_t i = 0; i < sizeof random; ++i)
            random[i] = static_cast<unsigned char>(pid >> (8 * i));
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : random) {
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 15]);
    }
    return "." + name + "." + hex + ".part";
}

Result<InstallOutcome> install_image(const DownloadFile& file, int from) {
    std::optional<std::string> home = home_folder();
    if (!home)
        return fail(std::string(messages::kNoHome));
    fs::path apps = fs::path(*home) / kApplicationsFolder;
    std::error_code ec;
    fs::create_directories(apps, ec);
    if (ec)
        return os_error(ec.value());

    const std::string& name = file.name;
    fs::path target = apps / name;

    fs::path part;
    UniqueFd to;
    for (int attempt = 0; attempt < 8 && !to; ++attempt) {
        part = apps / temporary_name(name);
        to.reset(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!to && errno != EEXIST)
            return os_error(errno);
    }
    if (!to)
        return os_error(EEXIST);
    auto cleanup_failure = [&](Error e) -> Error {
        ::unlink(part.c_str());
        return e;
    };
    if (auto copied = copy_bytes(from, to.get()); !copied)
        return cleanup_failure(copied.error());
    if (::fchmod(to.get(), 0755) != 0)
        return cleanup_failure(os_error(errno));
    if (!to.close() && errno != EINTR)
        return cleanup_failure(os_error(errno));
    if (::rename(part.c_str(), target.c_str()) != 0)
        return cleanup_failure(os_error(errno));
    remove_file(file);
    return InstallOutcome{0, lossy_utf8(target.string())};
}

// The package manager opens the package by its path: it runs as another user,
// behind the privilege prompt, and takes no descriptor of ours.
Result<InstallOutcome> install_debian_package(const DownloadFile& file) {
    std::error_code ec;
    fs::path absolute = fs::absolute(file.path, ec);
    if (ec)
        return os_error(ec.value());
    SpawnOptions options;
    options.argv = {"pkexec", "apt-get", "install", "-y", absolute.string()};
    int status = VELTO_TRY(run_and_wait(options));
    remove_file(file);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return InstallOutcome{code, std::nullopt};
}

} // namespace

std::optional<std::string> home_folder() {
    const char* home = std::getenv("HOME");
    if (!home || !is_valid_utf8(home))
        return std::nullopt;
    return std::string(home);
}

Result<InstallOutcome> install_package(const DownloadFile& file, int fd, std::string_view kind) {
    std::string text = lossy_utf8(file.path);
    if (ends_with_ascii_nocase(text, ".appimage") || equals_ascii_nocase(kind, "appimage"))
        return install_image(file, fd);
    if (ends_with_ascii_nocase(text, ".deb"))
        return install_debian_package(file);
    return fail(std::string(messages::kUnknownPackageKind));
}

} // namespace velto::sorvan
