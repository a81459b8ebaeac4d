/*
 * Forwards to the platform layer, so callers need no platform signals header.
 */
#include "common/interrupt_disposition.h"

#include "platform/signals.h"

namespace quarzel {

void record_interrupt_disposition()
{
  platform::record_original_sigint();
}

} // namespace quarzel
