#pragma once

#include "launcher/context.h"
#include "launcher/launch.h"

#include <optional>
#include <string>

namespace quarzel {

// Runs `newest`, the newest installed version as VersionStore::find gave it this run (or, when
// there is none, the newest system package); fails when there is none.
Launch run_newest_installed(const Context& context, const std::optional<std::string>& newest);

// Runs the pinned version (installing it from a system package when needed); fails when there is
// none.
Launch run_pinned_installed(const Context& context, const std::string& version);

} // namespace quarzel
