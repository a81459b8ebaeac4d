#pragma once

#include "launcher/context.h"

#include <optional>
#include <string>

namespace quarzel {

// --bootstrap-bundle DIR: bundles the newest version, or the context's pinned one, into DIR (see
// make_bootstrap_bundle) and prints what it wrote, one path a line on the output stream; a failure
// is one red line on the error stream. Returns the process's status: 0 when the bundle was
// written, 1 otherwise. Runs no client and touches nothing in the download directory.
int run_bootstrap_bundle(const Context& context, const std::string& dir);

} // namespace quarzel
