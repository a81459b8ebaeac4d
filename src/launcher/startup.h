#pragma once

#include "launcher/settings.h"

namespace quarzel {

// Reads and checks PACKAGE_ROOT/quarzel.pubkey, then PACKAGE_ROOT/quarzel.next.pubkey when there is
// one, into `s`. Throws Error: "No public key is bundled." when there is no quarzel.pubkey, one clear line
// naming the file when either cannot be read or is not a usable key.
void load_public_key(Settings& s);

// The start-up sequence, in its fixed order: interrupt disposition recorded, locale variables set for child
// processes, interrupts ignored, end-of-process action registered, settings computed, public key
// loaded. Returns the settings, with the keys. Throws Error; nothing is created
// on disk.
Settings startup();

// The end-of-process action: silences the error stream (descriptor 2 to the null device).
void disable_stderr();

} // namespace quarzel
