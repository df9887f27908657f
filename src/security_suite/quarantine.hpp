#pragma once
// The quarantine: files set aside in memory (with a copy in the quarantine folder
// on disk, never read back), listed, written back where they came from, or dropped.
// Every function here expects the suite lock to be held by its caller.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "suite_state.hpp"

namespace velto::security_suite {

// The entry name for a path: its last component, trailing "/" and "." components
// passed over, when there is one, it is not "..", and it is valid UTF-8; otherwise
// "file". The name never holds a "/", and is never "." or "..".
std::string entry_name(std::string_view path);

struct Quarantined {
    std::string name;
    uint64_t size = 0;
};

// Reads the regular file at `path` whole and stores it under its entry name,
// replacing an entry of that name; then creates `folder` with its missing parents
// (0777 less the umask) and writes the bytes read there under the entry name, with
// the source's permission bits, replacing a file of that name (never writing
// through a symbolic link there). Failures of the folder and the copy are ignored.
// The source stays as it is. Fails with "cannot read file" when the path is not a
// regular file (following links), cannot be opened or read, or does not fit in
// memory; the quarantine is then unchanged. The file is opened non-blocking, so a
// pipe swapped in between the checks cannot stall the caller.
Result<Quarantined> quarantine_file(SuiteData& data, const std::string& folder,
                                    const std::string& path);

struct ListedEntry {
    std::string name;
    std::string original;
    uint64_t size = 0;
};

// Every entry, in the map's order.
std::vector<ListedEntry> list_quarantine(const SuiteData& data);

// Writes the entry's content to its original path (created 0666 less the umask,
// or truncated; missing parent folders are not made) and then takes the entry
// out; returns the original path. Fails with "not quarantined" when there is no
// such entry, and with "cannot restore" when the write fails or the path now
// names something other than a regular file; the entry and its content then stay
// in the quarantine, so nothing is lost.
Result<std::string> restore_entry(SuiteData& data, const std::string& name);

// Takes the entry out and drops it; no file is removed. "not quarantined".
Result<void> delete_entry(SuiteData& data, const std::string& name);

} // namespace velto::security_suite
