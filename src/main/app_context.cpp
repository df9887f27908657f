#include "main/app_context.hpp"

#include <charconv>

#include "velto/build_config.hpp"

namespace velto::embedded {
extern const unsigned char index_html[];
extern const std::size_t index_html_size;
extern const unsigned char splash_html[];
extern const std::size_t splash_html_size;
extern const unsigned char icon_png[];
extern const std::size_t icon_png_size;
extern const unsigned char icon_32_rgba[];
extern const std::size_t icon_32_rgba_size;
#ifdef VELTO_HAVE_FONT
extern const unsigned char vazirmatn_woff2[];
extern const std::size_t vazirmatn_woff2_size;
#endif
} // namespace velto::embedded

namespace velto::shell {
namespace {

using namespace velto::embedded;

const ws::Asset kAssets[] = {
    {"/index.html", {index_html, index_html_size}, "text/html"},
    {"/splash.html", {splash_html, splash_html_size}, "text/html"},
    {"/icon.png", {icon_png, icon_png_size}, "image/png"},
#ifdef VELTO_HAVE_FONT
    {"/vazirmatn.woff2", {vazirmatn_woff2, vazirmatn_woff2_size}, "font/woff2"},
#endif
};

// Reads a decimal number without sign or leading '+'; false when there is none.
bool read_number(std::string_view& text, uint64_t& out) {
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    if (ec != std::errc() || p == text.data())
        return false;
    text.remove_prefix(static_cast<size_t>(p - text.data()));
    return true;
}

} // namespace

ws::AssetTable compiled_asset_table() {
    return ws::AssetTable(kAssets);
}

std::optional<ws::SemVer> parse_semver(std::string_view text) {
    ws::SemVer v;
    if (!read_number(text, v.major) || text.empty() || text[0] != '.')
        return std::nullopt;
    text.remove_prefix(1);
    if (!read_number(text, v.minor) || text.empty() || text[0] != '.')
        return std::nullopt;
    text.remove_prefix(1);
    if (!read_number(text, v.patch))
        return std::nullopt;
    if (!text.empty() && text[0] == '-') {
        size_t plus = text.find('+');
        v.pre_release =
            std::string(text.substr(1, plus == std::string_view::npos ? plus : plus - 1));
        text.remove_prefix(plus == std::string_view::npos ? text.size() : plus);
    }
    if (!text.empty() && text[0] == '+') {
        v.build = std::string(text.substr(1));
        text = {};
    }
    if (!text.empty())
        return std::nullopt;
    return v;
}

ws::AppContext build_app_context(const ws::AssetTable& assets, const Panel& panel) {
    ws::AppContext ctx;
    ctx.config.product_name = panel.product_name();
    ctx.config.version = std::string(build::kVersion);
    ctx.config.identifier = panel.identifier();
    ctx.config.global_page_api = true;
    ctx.config.frontend_dir = "scripts";
    ctx.config.icons = {"32x32.png", "128x128.png", "128x128@2x.png", "icon.png", "icon.ico"};
    ctx.assets = assets;
    ctx.package.name = panel.product_name();
    // The compiled-in version always parses.
    ctx.package.version = parse_semver(build::kVersion).value_or(ws::SemVer{});
    ctx.package.authors = "Velto";
    ctx.package.description = panel.description();
    ctx.package.package_name = panel.package_name();
    ctx.default_icon.width = 32;
    ctx.default_icon.height = 32;
    ctx.default_icon.rgba.assign(icon_32_rgba, icon_32_rgba + icon_32_rgba_size);
    return ctx;
}

} // namespace velto::shell
