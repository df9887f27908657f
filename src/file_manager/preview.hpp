#pragma once
// What the page needs to show one file: a media file whole (Base64 with its MIME
// type), the start of a text, or only a verdict.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace velto::file_manager {

// A media file of exactly this size (12 MiB) is still sent.
inline constexpr std::size_t kMediaBound = 12'582'912;
// One read of at most this much (256 KiB) for a text preview.
inline constexpr std::size_t kTextReadSize = 262'144;
// A zero byte among the first this many bytes read makes the file binary.
inline constexpr std::size_t kZeroProbeLength = 8'000;

enum class PreviewKind { media, big, binary, text };

struct Preview {
    PreviewKind kind = PreviewKind::text;
    std::string mime; // media
    std::string data; // media: standard Base64 with padding
    std::string text; // text: lossy UTF-8
    bool truncated = false;
};

// The MIME type for a lower-cased media extension, or nothing.
std::optional<std::string_view> media_type(std::string_view ext);

// Previews `path` (links followed). The file is opened non-blocking and checked
// after opening: a named pipe, socket or device is "binary" and never read; a
// media file is read up to the bound plus one byte ("big" when it grew past it).
// Fails with the system's error text when its metadata cannot be read or it cannot
// be opened or read; a folder fails with "Is a directory (os error 21)".
Result<Preview> preview(std::string_view path);

nlohmann::json to_json(const Preview& preview);

} // namespace velto::file_manager
