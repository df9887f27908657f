#pragma once
// Writing a whole buffer to a descriptor.

#include <span>
#include <string_view>

#include "result.hpp"

namespace velto {

// Writes every byte of `bytes` to `fd`, retrying short and interrupted writes.
// Fails with the system's error text (what was written before stays written).
Result<void> write_all(int fd, std::span<const unsigned char> bytes);
Result<void> write_all(int fd, std::string_view bytes);

} // namespace velto
