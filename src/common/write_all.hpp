#pragma once
// Writing a whole buffer to a descriptor, and copying between descriptors.

#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "result.hpp"

namespace velto {

// Writes every byte of `bytes` to `fd`, retrying short and interrupted writes.
// Fails with the system's error text (what was written before stays written).
Result<void> write_all(int fd, std::span<const unsigned char> bytes);
Result<void> write_all(int fd, std::string_view bytes);

// Copies what `from` reads into `to` (write_all) until `from` ends or `most`
// bytes were copied, whichever comes first, 1 MiB at a time; retries
// interrupted reads. Returns the number of bytes copied. Fails with the
// system's error text (what was copied before stays written).
Result<uint64_t> copy_bytes(int from, int to, uint64_t most = std::numeric_limits<uint64_t>::max());

} // namespace velto
