#include "disks.hpp"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <limits>

#include "parse.hpp"

namespace velto::system_monitor {
namespace {

uint64_t saturating_mul(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}

std::optional<std::string> real_path(const std::string& path) {
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf))
        return std::nullopt;
    return std::string(buf);
}

std::vector<std::string> usb_device_paths(const SystemRoots& roots) {
    std::vector<std::string> paths;
    std::string dir_path = roots.dev + "/disk/by-id";
    DIR* dir = ::opendir(dir_path.c_str());
    if (!dir)
        return paths;
    while (dirent* e = ::readdir(dir)) {
        if (std::string_view(e->d_name).starts_with("usb-"))
            if (auto p = real_path(dir_path + "/" + e->d_name))
                paths.push_back(std::move(*p));
    }
    ::closedir(dir);
    return paths;
}

} // namespace

std::string DiskKind::text() const {
    switch (type) {
    case Type::Hdd:
        return "HDD";
    case Type::Ssd:
        return "SSD";
    case Type::Unknown:
        break;
    }
    return "Unknown(" + std::to_string(code) + ")";
}

DiskKind disk_kind(const std::string& device, const SystemRoots& roots) {
    // /dev/mapper/x and /dev/disk/... are links to the kernel's own device name.
    std::string resolved = real_path(device).value_or(device);
    std::string block = roots.sys + "/class/block/" + std::string(base_name(resolved));
    std::string queue = block + "/queue/rotational";
    struct stat st;
    if (::stat((block + "/partition").c_str(), &st) == 0)
        queue = block + "/../queue/rotational";
    auto text = read_file(queue);
    if (!text)
        return {};
    auto v = parse_whole_number(*text);
    if (!v)
        return {};
    if (*v == 1)
        return {DiskKind::Type::Hdd, 1};
    if (*v == 0)
        return {DiskKind::Type::Ssd, 0};
    if (*v < INT_MIN || *v > INT_MAX)
        return {};
    return {DiskKind::Type::Unknown, static_cast<int>(*v)};
}

bool query_space(const std::string& path, uint64_t& total, uint64_t& free) {
    struct statvfs st;
    int r;
    do {
        r = ::statvfs(path.c_str(), &st);
    } while (r != 0 && errno == EINTR);
    if (r != 0)
        return false;
    total = saturating_mul(st.f_frsize, st.f_blocks);
    free = saturating_mul(st.f_frsize, st.f_bavail);
    return true;
}

std::vector<Disk> list_disks(std::string_view mounts_text, const SystemRoots& roots) {
    std::vector<Disk> disks;
    std::vector<std::string> usb;
    bool usb_listed = false;
    for (auto& m : parse_mounts(mounts_text)) {
        if (!is_disk_mount(m))
            continue;
        Disk d;
        if (!query_space(m.mount_point, d.total, d.free) || d.total == 0)
            continue;
        if (!usb_listed) {
            usb = usb_device_paths(roots);
            usb_listed = true;
        }
        for (const auto& p : usb)
            if (p == m.source)
                d.removable = true;
        d.kind = disk_kind(m.source, roots);
        d.name = std::move(m.source);
        d.mount_point = std::move(m.mount_point);
        d.fs_type = std::move(m.fs_type);
        disks.push_back(std::move(d));
    }
    return disks;
}

std::vector<Disk> list_disks(const SystemRoots& roots) {
    auto text = read_file(roots.proc + "/mounts");
    return text ? list_disks(*text, roots) : std::vector<Disk>{};
}

void refresh_disk_space(std::vector<Disk>& disks) {
    for (auto& d : disks) {
        uint64_t total = 0, free = 0;
        if (query_space(d.mount_point, total, free))
            d.free = free;
    }
}

} // namespace velto::system_monitor
