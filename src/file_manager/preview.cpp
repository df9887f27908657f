/*
 * Decides how a file can be shown and loads just what that needs. The path is judged first by its
 * metadata, then opened and judged again through the descriptor, whose answer counts from there
 * on. A known media extension leads to a bounded full read and Base64; anything else gets one
 * read, a search for zero bytes and a lossy decoding to text. The result then becomes JSON holding
 * only the fields of its kind.
 */
#include "file_manager/preview.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/os_error.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8.hpp"
#include "file_manager/paths.hpp"
#include "file_manager/text.hpp"

namespace velto::file_manager {
namespace {

struct MediaRow {
    std::string_view ext, mime;
};

// Matching is exact, so the extensions here must be lower case and without a dot.
constexpr MediaRow kMediaTypes[] = {
    {"png", "image/png"},       {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},       {"bmp", "image/bmp"},   {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},    {"webp", "image/webp"}, {"avif", "image/avif"},
    {"pdf", "application/pdf"}, {"mp3", "audio/mpeg"},  {"ogg", "audio/ogg"},
    {"wav", "audio/wav"},       {"mp4", "video/mp4"},   {"webm", "video/webm"},
};

bool is_special(mode_t mode) {
    return !S_ISREG(mode) && !S_ISDIR(mode);
}

// read() until `limit` bytes or the end, retrying interruptions.
Result<std::string> read_up_to(int fd, size_t limit) {
    // The full limit is allocated up front and cut down to what arrived, so a file shorter than
    // the limit is a normal result, not an error.
    std::string buf(limit, '\0');
    size_t got = 0;
    while (got < limit) {
        ssize_t n = ::read(fd, buf.data() + got, limit - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return os_error(errno);
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    buf.resize(got);
    return buf;
}

Preview verdict(PreviewKind kind) {
    Preview p;
    p.kind = kind;
    return p;
}

} // namespace

std::optional<std::string_view> media_type(std::string_view ext) {
    for (const MediaRow& row : kMediaTypes)
        if (row.ext == ext)
            return row.mime;
    return std::nullopt;
}

Result<Preview> preview(std::string_view path) {
    const std::string p(path);
    struct stat st;
    if (::stat(p.c_str(), &st) != 0)
        return os_error(errno);
    // A pipe, socket or device is judged on its type alone: opening some devices
    // has effects, and reading a pipe or /dev/zero has no end.
    if (is_special(st.st_mode))
        return verdict(PreviewKind::binary);
    if (S_ISDIR(st.st_mode))
        return os_error(EISDIR);

    // Stays empty when the path has no name or the name has no extension; that matches no row, and
    // the file is treated as text. "Photo.PNG" becomes "png".
    std::string ext;
    if (auto name = file_name(path))
        if (auto e = extension_of(*name))
            ext = lower_case(lossy_utf8(*e));
    const auto mime = media_type(ext);
    // Spares opening a file already known to be too large; the size is tested again after opening
    // because it may have changed.
    if (mime && static_cast<size_t>(st.st_size) > kMediaBound)
        return verdict(PreviewKind::big);

    // With O_NONBLOCK, opening a pipe that took the file's place does not wait for a writer; with
    // O_NOCTTY, a terminal does not become the process's controlling one.
    UniqueFd fd(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd)
        return os_error(errno);
    // What was opened may not be what was looked at a moment ago.
    if (::fstat(fd.get(), &st) != 0)
        return os_error(errno);
    if (S_ISDIR(st.st_mode))
        return os_error(EISDIR);
    if (is_special(st.st_mode))
        return verdict(PreviewKind::binary);
    const auto size = static_cast<size_t>(st.st_size);

    if (mime) {
        if (size > kMediaBound)
            return verdict(PreviewKind::big);
        // The extra byte tells a file of exactly the bound from a larger one: 12,582,912 bytes are
        // sent, 12,582,913 give "big".
        std::string bytes = VELTO_TRY(read_up_to(fd.get(), kMediaBound + 1));
        if (bytes.size() > kMediaBound)
            return verdict(PreviewKind::big); // it grew while we read
        Preview out;
        out.kind = PreviewKind::media;
        out.mime = std::string(*mime);
        // GLib allocates the encoded text, so it must be released with g_free; the assignment
        // below makes its own copy.
        std::unique_ptr<gchar, decltype(&g_free)> b64(
            g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()), g_free);
        out.data = b64.get();
        return out;
    }

    // One read of the smaller of the size and 256 KiB: what it returns is the text.
    const size_t want = std::min(size, kTextReadSize);
    std::string buf(want, '\0');
    ssize_t n;
    do {
        // A size of 0 skips the read and gives an empty text, also for files that merely report 0,
        // as many under /proc do.
        n = want == 0 ? 0 : ::read(fd.get(), buf.data(), want);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return os_error(errno);
    buf.resize(static_cast<size_t>(n));
    // Bounded by what was read, so a short file is not searched past its end. A zero byte beyond
    // the first 8,000 leaves the file a text.
    const size_t probe = std::min(buf.size(), kZeroProbeLength);
    if (std::memchr(buf.data(), '\0', probe) != nullptr)
        return verdict(PreviewKind::binary);
    Preview out;
    out.kind = PreviewKind::text;
    // The read may end in the middle of a multi-byte character, so even a valid UTF-8 file needs
    // the lossy decoding.
    out.text = lossy_utf8(buf);
    // Compares raw bytes, before decoding, with the size from fstat: a 300,000-byte file yields
    // 262,144 and is marked truncated. A read that returns less than asked is marked too.
    out.truncated = buf.size() < size;
    return out;
}

nlohmann::json to_json(const Preview& p) {
    switch (p.kind) {
    case PreviewKind::media:
        return {{"data", p.data}, {"kind", "media"}, {"mime", p.mime}};
    case PreviewKind::big:
        return {{"kind", "big"}};
    case PreviewKind::binary:
        return {{"kind", "binary"}};
    case PreviewKind::text:
        break;
    }
    return {{"kind", "text"}, {"text", p.text}, {"truncated", p.truncated}};
}

} // namespace velto::file_manager
