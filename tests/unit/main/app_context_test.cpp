/*
 * Checks what is fixed when the program is built: the identity derived from the panel name, the
 * table of embedded assets and the parser for version numbers. build_app_context takes the asset
 * table and a panel and returns the configuration, package data and default icon, which are
 * compared field by field for three panels. The asset table is also searched directly, and
 * parse_semver is tried on accepted and rejected texts.
 */
#include <gtest/gtest.h>

#include "main/app_context.hpp"
#include "velto/build_config.hpp"

namespace velto::shell {
namespace {

TEST(AppContext, CarriesTheProductIdentityOfThePanel) {
    struct Case {
        const char* panel;
        const char* product;
        const char* identifier;
        const char* package;
        const char* address_path;
    };
    // Only the package name turns dashes into underscores: file-manager gives velto_file_manager,
    // while product, identifier and address path keep the dash.
    const Case cases[] = {
        {"work", "Velto-work", "io.velto.desktop.work", "velto_work", "/app/work"},
        {"file-manager", "Velto-file-manager", "io.velto.desktop.file-manager",
         "velto_file_manager", "/app/file-manager"},
        {"sorvan-desktop", "Velto-sorvan-desktop", "io.velto.desktop.sorvan-desktop",
         "velto_sorvan_desktop", "/app/sorvan-desktop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.panel);
        Panel panel{c.panel};
        auto ctx = build_app_context(compiled_asset_table(), panel);
        EXPECT_EQ(ctx.config.product_name, c.product);
        EXPECT_EQ(ctx.config.identifier, c.identifier);
        EXPECT_EQ(ctx.config.version, "9.11.0");
        EXPECT_EQ(ctx.package.package_name, c.package);
        EXPECT_EQ(ctx.package.name, c.product);
        EXPECT_EQ(ctx.package.authors, "Velto");
        // The three escaped bytes are the UTF-8 form of an em dash.
        EXPECT_EQ(ctx.package.description,
                  std::string("Velto desktop standalone \xE2\x80\x94 ") + c.panel);
        EXPECT_EQ(ctx.package.version, (ws::SemVer{9, 11, 0, "", ""}));
        EXPECT_EQ(panel.compiled_start_address("web.velto.example"),
                  std::string("https://web.velto.example") + c.address_path +
                      "?standalone=1&sv=9.11.0.11");
        EXPECT_EQ(ctx.config.icons,
                  (std::vector<std::string>{"32x32.png", "128x128.png", "128x128@2x.png",
                                            "icon.png", "icon.ico"}));
        // Four bytes for each pixel of a 32 by 32 image, 4096 in all, so the icon is held decoded.
        EXPECT_EQ(ctx.default_icon.rgba.size(), 32u * 32u * 4u);
    }
}

TEST(AppContext, AssetsAreFoundByExactPathOnly) {
    auto assets = compiled_asset_table();
    for (const char* path : {"/index.html", "/splash.html", "/icon.png"}) {
        SCOPED_TRACE(path);
        const ws::Asset* a = assets.find(path);
        ASSERT_NE(a, nullptr);
        EXPECT_FALSE(a->bytes.empty());
    }
    // Lookup does no normalising: a missing leading slash, a trailing slash, other letter case or
    // a query each give a null pointer, and / does not stand for the index page.
    for (const char* path : {"index.html", "/index.html/", "/INDEX.HTML", "/index.html?x", "/", ""})
        EXPECT_EQ(assets.find(path), nullptr) << path;
    const ws::Asset* png = assets.find("/icon.png");
    ASSERT_GE(png->bytes.size(), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(png->bytes.data()), 4), "\x89PNG");
}

TEST(SemVer, ParsesTheVersionForms) {
    EXPECT_EQ(parse_semver("9.11.0"), (ws::SemVer{9, 11, 0, "", ""}));
    EXPECT_EQ(parse_semver("1.2.3-rc.1+abc"), (ws::SemVer{1, 2, 3, "rc.1", "abc"}));
    EXPECT_EQ(parse_semver("1.2.3+b"), (ws::SemVer{1, 2, 3, "", "b"}));
    // All three numbers are required and must be plain digits: a sign, an empty part or trailing
    // text gives no value.
    for (const char* bad : {"", "9.11", "9..0", "a.b.c", "9.11.0x", "-1.2.3", "+1.2.3"})
        EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
}

} // namespace
} // namespace velto::shell
