#pragma once

namespace quarzel::platform {

// Records the interrupt disposition in force now, as ORIGINAL_SIGINT_HANDLER. Only the first call
// records.
void record_original_sigint();
// Ignores interrupts (SIGINT) in this process.
void ignore_sigint();
// Reinstates the disposition recorded by record_original_sigint().
void restore_original_sigint();
// Ignores SIGTTOU (no effect where the signal does not exist).
void ignore_sigttou();

} // namespace quarzel::platform
