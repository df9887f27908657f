#pragma once
// The compiled-in application context that the window shell is built from.
// Plain data: the program fills it once at start-up and never changes it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velto::ws {

struct ProductConfig {
    std::string product_name;            // "Velto-work"
    std::string version;                 // "9.11.0"
    std::string identifier;              // "io.velto.desktop.work"
    std::string content_security_policy; // empty: none
    bool global_page_api = true;
    std::string frontend_dir;
    std::vector<std::string> icons; // package icons, in order
};

struct SemVer {
    uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release;
    std::string build;
    bool operator==(const SemVer&) const = default;
};

struct PackageIdentity {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct Asset {
    std::string_view path; // "/index.html"
    std::span<const unsigned char> bytes;
    std::string_view mime_type;
};

// The app's own frontend files, found by exact path.
class AssetTable {
  public:
    AssetTable() = default;
    explicit AssetTable(std::span<const Asset> assets) : m_assets(assets) {}
    const Asset* find(std::string_view path) const {
        for (const auto& a : m_assets)
            if (a.path == path)
                return &a;
        return nullptr;
    }
    std::span<const Asset> assets() const { return m_assets; }

  private:
    std::span<const Asset> m_assets;
};

struct Icon {
    uint32_t width = 0, height = 0;
    std::vector<unsigned char> rgba; // width * height * 4 bytes
};

struct AppContext {
    ProductConfig config;
    PackageIdentity package;
    Icon default_icon;
    AssetTable assets;
    std::vector<std::string> page_api_scripts;
};

} // namespace velto::ws
