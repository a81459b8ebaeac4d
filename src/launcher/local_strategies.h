#pragma once

#include "launcher/context.h"
#include "launcher/launch.h"

#include <string>

namespace quarzel {

// Runs the newest installed version (or the newest system package); fails when there is none.
Launch run_newest_installed(const Context& context);

// Runs the pinned version (installing it from a system package when needed); fails when there is
// none.
Launch run_pinned_installed(const Context& context, const std::string& version);

} // namespace quarzel
