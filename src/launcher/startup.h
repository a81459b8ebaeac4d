#pragma once

namespace quarzel {

// The start-up sequence, in its fixed order: library quietened, locale variables set for child
// processes, interrupts ignored, end-of-process action registered, settings computed, public key
// loaded. Throws MissingPublicKey or Error; nothing is created on disk.
void startup();

// The end-of-process action: silences the error stream (descriptor 2 to the null device).
void disable_stderr();

} // namespace quarzel
