#pragma once

#include <string>

namespace quarzel {

// What `--bootstrap-help` prints: the bootstrap's own commands and options, and which of them the
// client receives as well.
std::string bootstrap_help_text();

// The one line that refuses a "--bootstrap-" option the bootstrap does not have (`given`, shown
// escaped), naming the ones it has.
std::string unknown_bootstrap_option_message(const std::string& given);

} // namespace quarzel
