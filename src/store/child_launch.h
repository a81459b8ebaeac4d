#pragma once

#include "platform/process.h"

#include <optional>
#include <string>
#include <vector>

namespace quarzel {

// Runs the installed client `version` with `argv` from position 1 on (argv[0] is the program name),
// waits for it (passing on to it the termination requests that reach us meanwhile), terminates
// `process_download` if it still runs, restores terminal echo when stdin is a terminal, and ends
// the run with the client's status (throws ExitRequest). Returns, having done nothing, when
// `version` is absent or empty or its version directory is not valid.
// Throws Error when the client cannot be started.
void exec_quarzel(const std::optional<std::string>& version,
                  const std::vector<std::string>& argv,
                  std::optional<platform::ProcessId> process_download = std::nullopt);

} // namespace quarzel
