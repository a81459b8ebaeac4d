#pragma once

namespace quarzel {

// Records ORIGINAL_SIGINT_HANDLER. First call of every run. (The libraries that could write on our
// error stream by themselves are loaded on first use and quietened as they are loaded.)
void suppress_logging_from_connector();

} // namespace quarzel
