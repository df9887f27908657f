#pragma once
// Puts the compiled-in page bridge module where the web processes load it from.
//
// WebKit loads every module of one folder, so the module gets a folder of its
// own: <base>/page-bridge-<first 16 hex digits of its SHA-256>, both private
// folders (common/private_folder.hpp). Programs of one build share the folder;
// a module of another build has another. An existing module
// only when its bytes are the compiled-in ones; otherwise the module is written
// anew under a temporary name and renamed into place.

#include <span>
#include <string>

#include "common/result.hpp"

namespace velto::ws {

// Where the module's folders go: "<runtime>/velto-desktop" when `runtime` is a
// folder of this user on a file system that lets programs run, else
// "<cache>/velto-desktop" (a runtime folder left from another user, or mounted
// noexec, would keep the web processes from loading the module).
std::string page_bridge_base(const std::string& runtime, const std::string& cache);

// Returns the module's folder. Fails with the system's error text, or with
// "unsafe folder <folder>: <why>" (the reasons of common/private_folder.hpp).
Result<std::string> install_page_bridge(std::span<const unsigned char> module,
                                        const std::string& base);

} // namespace velto::ws
