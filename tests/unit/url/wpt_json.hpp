#pragma once
// Loading the web-platform-tests data files.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velto::url::test {

// Reads and parses a data file. The files hold lone UTF-16 surrogates in "\uD800" form,
// which a browser turns into U+FFFD when it converts the string to a URL's input; they
// are replaced the same way here, since the JSON reader refuses them. Returns nullopt,
// with the reason in `error`, when the file is missing or malformed.
std::optional<nlohmann::json> load_wpt_json(const std::string& path, std::string& error);

} // namespace velto::url::test
