#include "sorvan/installer_name.hpp"

#include <array>

#include "common/ascii_text.hpp"
#include "sorvan/messages.hpp"

namespace velto::sorvan {
namespace {

bool kept(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

// In the order they are tested.
constexpr std::array<std::string_view, 4> kInstallerSuffixes = {".exe", ".msi", ".appimage",
                                                                ".deb"};

} // namespace

Result<std::string> sanitize_installer_name(std::string_view name) {
    if (size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    std::string clean;
    clean.reserve(name.size());
    for (unsigned char c : name)
        if (kept(c))
            clean.push_back(static_cast<char>(c));
    size_t first = clean.find_first_not_of('.');
    if (first == std::string::npos)
        clean.clear();
    else
        clean = clean.substr(first, clean.find_last_not_of('.') - first + 1);
    if (clean.empty() || clean.size() > kMaxInstallerName)
        return fail(std::string(messages::kBadInstallerName));
    for (std::string_view suffix : kInstallerSuffixes)
        if (ends_with_ascii_nocase(clean, suffix))
            return clean;
    return fail(std::string(messages::kUnsupportedInstallerKind));
}

} // namespace velto::sorvan
