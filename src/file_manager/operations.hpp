#pragma once
// The file operations: new file and folder, rename, copy, move. They never
// overwrite or write through what is already there: new names are taken with
// exclusive creation (O_CREAT|O_EXCL|O_NOFOLLOW, mkdir, rename with
// RENAME_NOREPLACE), moving on to "name (2)", "name (3)", … on a clash.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace velto::file_manager {

// The numbers tried after the wanted name itself: 2 to 9999.
inline constexpr int kFirstNumber = 2;
inline constexpr int kLastNumber = 9999;

// The candidate last component for number `n`: the stem, " (n)", then "." and the
// extension when there is one: "notes (3).txt", "Makefile (2)", ".env (2)",
// "archive.tar (2).gz". n < 2 gives `name` itself.
std::string numbered_name(std::string_view name, int n);

// The wanted path when nothing is there (a dangling link counts as something),
// else the first numbered candidate with nothing there, else the wanted path.
// Only a forecast: the operations below take the name by exclusive creation.
std::string free_path(std::string_view wanted);

// Creates an empty file (0666 less the umask) at the wanted path or the next free
// numbered name, and returns the path created. Fails with the system's error text
// (a missing folder on the way, no permission) and with "File exists (os error
// 17)" when all numbered names are taken.
Result<std::string> new_file(std::string_view path);

// Creates the folders missing above the wanted path, then the folder itself (0777
// less the umask) at the wanted path or the next free numbered name; returns the
// path created. Failures as new_file.
Result<std::string> make_folder(std::string_view path);

// Renames `path` to `name` in the same folder; returns the new path. Fails with
// "invalid name" (empty, or holding "/"), "a file with this name already exists"
// (anything there, links followed or not: also the same name, "." and "..") or
// the system's error text.
Result<std::string> rename_entry(std::string_view path, std::string_view name);

// Copies each source in turn into the folder `dest` (created when missing for a
// folder source), under its own name or the next free numbered one. Links are
// followed; special files and dangling links fail. The first failure ends the
// batch: "bad source" (no last component), "cannot copy a folder into itself"
// (`dest` inside the source, by its text or by its real path), "Too many levels
// of symbolic links (os error 40)" (a link inside the tree leading back to a
// folder on its own path), "Invalid argument (os error 22)" (a pipe, socket or
// device), or the system's error text. Returns the number of sources copied.
Result<std::size_t> copy_into(const std::vector<std::string>& sources, std::string_view dest);

// Moves each source in turn into the folder `dest` by renaming, under its own name
// or the next free numbered one. When the rename fails (typically another file
// system) the source is copied, the copy made durable (fsync), and only then the
// source is moved to the trash; a failure before that leaves the source as it was.
// Failures: "bad source", "cannot move a folder into itself", the copy's failures
// and the trash failure text. Returns the number of sources moved.
Result<std::size_t> move_into(const std::vector<std::string>& sources, std::string_view dest);

} // namespace velto::file_manager
