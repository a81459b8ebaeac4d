#pragma once

#include "launcher/bootstrap_status.h"

#include <string>

namespace quarzel {

// The status for a reader: first which client runs and why and what happens next, then one fact a
// line, in sections, every value in one column.
std::string bootstrap_status_text(const BootstrapStatus& status);

// The status as one JSON object of the format BOOTSTRAP_STATUS_FORMAT, with the same facts (times
// as UTC text, sizes in bytes, each reason with its code).
std::string bootstrap_status_json(const BootstrapStatus& status);

// The version of the JSON object's layout; it changes only when a key changes its meaning or goes.
inline constexpr int BOOTSTRAP_STATUS_FORMAT = 1;

} // namespace quarzel
