#pragma once

#include "launcher/bootstrap_status.h"

#include <string>

namespace quarzel {

// The status for a reader: one fact a line, in sections.
std::string bootstrap_status_text(const BootstrapStatus& status);

// The status as one JSON object, with the same facts (times in seconds since the epoch).
std::string bootstrap_status_json(const BootstrapStatus& status);

} // namespace quarzel
