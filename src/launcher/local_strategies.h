#pragma once

#include "common/typed_dict.h"

#include <string>
#include <vector>

namespace quarzel {

// Runs the newest installed version (or the newest system package); ends the run in every case.
void run_newest_installed(const TypedDict& ret_options, const std::vector<std::string>& argv);

// Runs the pinned version (installing it from a system package when needed); ends the run in every
// case. Removes the pinned-version option from argv first.
void run_pinned_installed(const TypedDict& ret_options,
                          const std::string& version,
                          std::vector<std::string>& argv);

// The failure exit of a strategy: deletes the status file, prints `message` in red on the error
// stream, and ends the run with status 1.
[[noreturn]] void fail_launch(const TypedDict& options, const std::string& message);

} // namespace quarzel
