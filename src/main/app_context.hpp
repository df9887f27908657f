#pragma once
// The compiled-in application context: product configuration, package identity,
// default icon, the app's own pages and the page-API script.

#include <optional>
#include <string_view>

#include "main/panel.hpp"
#include "window_shell/app_context.hpp"

namespace velto::shell {

// The app's own frontend files, compiled in.
ws::AssetTable compiled_asset_table();

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]". Returns nothing when it does not parse.
std::optional<ws::SemVer> parse_semver(std::string_view text);

// Straight-line construction from constants; cannot fail.
ws::AppContext build_app_context(const ws::AssetTable& assets, const Panel& panel);

} // namespace velto::shell
