#pragma once
// The system's English error text, independent of the process locale
// (GTK calls setlocale, so strerror would translate).

#include <string>

#include "result.hpp"

namespace velto {

// "No such file or directory (os error 2)"
std::string os_error_text(int err);

// "ENOENT: No such file or directory"
std::string os_error_name_text(int err);

// An Error whose text is os_error_text(err).
inline Error os_error(int err) {
    return Error(os_error_text(err), err);
}

} // namespace velto
