#pragma once

#include "platform/process.h"
#include "store/version_store.h"

#include <optional>
#include <string>
#include <vector>

namespace quarzel {

// The last gate before a client starts, whatever path led to it: true when `version` is given, not
// empty, and its version directory is valid (is_valid_version_dir). Logs "Not found in local" for a
// version directory that is not valid.
bool runnable_quarzel(const VersionStore& store, const std::optional<std::string>& version);

// Runs the client `executable` (an installed version's) with `argv` from position 1 on (argv[0] is the
// program name), waits for it (passing on to it the termination requests that reach us meanwhile), terminates
// `process_download` if it still runs, and restores terminal echo when stdin is a terminal.
// Returns the client's status. Only for a version that runnable_quarzel accepted.
// Throws Error when the client cannot be started.
int exec_quarzel(const std::filesystem::path& executable,
                 const std::vector<std::string>& argv,
                 std::optional<platform::ProcessId> process_download = std::nullopt);

} // namespace quarzel
