#pragma once
// The suite's one built-in signature, the EICAR anti-virus test file, and the
// test of one file against it.
//
// The 68-byte pattern is assembled at run time from pieces, so that no source or
// object file of ours holds it whole and a virus scanner on a developer's machine
// does not flag them.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velto::security_suite {

// The name a finding carries.
inline constexpr std::string_view kEicarName = "EICAR-Test-File";

// Bytes asked of each read(): 256 KiB is big enough that the system calls cost
// little beside the copying, and small enough that the buffer stays in a core's
// L2 cache, where the search after each read finds it (measured with
// bench/scan.cpp: 1 MiB, or 128 KiB, scanned a warm tree about 5% slower).
inline constexpr std::size_t kReadChunk = std::size_t{1} << 18;

// The 68 bytes of the EICAR standard anti-virus test file.
const std::string& eicar_pattern();

// What a directory listing already told us about an entry (its d_type).
enum class KnownKind {
    regular,    // a regular file: open it without asking again
    unknown,    // a symbolic link, or a file system that does not say: stat() decides
    not_a_file, // a pipe, device or socket: never opened
};

// Tests files, reusing one read buffer of kReadChunk bytes plus the pattern's
// length. Reads stream through the buffer, keeping the last 67 bytes of one
// read in front of the next, so a pattern that straddles two reads is found and
// memory stays the same for a file of any size.
class SignatureMatcher {
  public:
    SignatureMatcher();

    // The name of the signature found in the file at `path`, or nothing. Only a
    // regular file (following symbolic links) is read; it is opened non-blocking
    // and checked again after opening, so a pipe or a device swapped in never
    // blocks the caller. Anything that cannot be opened or read yields nothing.
    std::optional<std::string_view> match_path(const char* path,
                                               KnownKind kind = KnownKind::unknown);

    // The same for a file already open for reading, from its current offset.
    std::optional<std::string_view> match_fd(int fd);

  private:
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_capacity;
};

// One-off form of SignatureMatcher::match_path. A path holding a NUL byte names
// no file and yields nothing.
std::optional<std::string_view> match_signatures(std::string_view path);

} // namespace velto::security_suite
