#pragma once
// The installer page commands. They have no app gate: every page that the
// access table admits may call them (the store page's install bridge does).
// The dispatcher has read the arguments and resolved the slot.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "sorvan/installer_slot.hpp"

namespace velto::sorvan::commands {

// Event loop. The download file's path (text), in the run's download folder
// (usable_download_folder). Fails with "bad installer name", "unsupported
// installer kind", the system's error text or "state poisoned".
Result<nlohmann::json> velto_sorvan_begin(InstallerSlot& slot, const std::string& filename,
                                          std::optional<uint64_t> total);

// Event loop. The new `received`. Fails with "bad base64", "state poisoned",
// "no download in progress" or the system's error text.
Result<nlohmann::json> velto_sorvan_chunk(InstallerSlot& slot, const std::string& data);

// Event loop. null, also with nothing in progress. Fails with "state poisoned".
Result<nlohmann::json> velto_sorvan_cancel(InstallerSlot& slot);

// Task. {"exit":N,"path":text} for an image, {"exit":N} for a Debian package
// (a non-zero exit is a success reply). The slot is empty afterwards whatever
// happens. Fails with "state poisoned", "no download in progress",
// "incomplete download", "unknown package kind", "no home" or the system's
// error text. Blocks until the copy or pkexec ends: run it where waiting is
// fine (a blocking worker).
Result<nlohmann::json> velto_sorvan_install(InstallerSlot& slot,
                                            const std::optional<std::string>& kind);

// Task. [{"key","location","name","version"},…]; never fails. Reads a folder:
// a blocking worker suits it.
Result<nlohmann::json> velto_sorvan_installed();

// Event loop. null once the program was started. Fails with "not a Velto
// program", "not installed" or the system's error text.
Result<nlohmann::json> velto_sorvan_launch(const std::string& path);

} // namespace velto::sorvan::commands
