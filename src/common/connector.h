#pragma once

namespace quarzel {

// Quietens the libraries the bootstrap uses, so that none of them writes on our error stream by
// itself, and records ORIGINAL_SIGINT_HANDLER. First call of every run.
void suppress_logging_from_connector();

} // namespace quarzel
