#pragma once

namespace quarzel {

// Records the interrupt disposition the bootstrap was started with, before start-up ignores
// interrupts, so that the client can later be started with it. Must be the first call of every
// run.
void record_interrupt_disposition();

} // namespace quarzel
