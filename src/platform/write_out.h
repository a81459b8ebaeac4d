#pragma once

// How the files of this folder that are written in bulk get their data on its way to the disk
// before they are flushed.

#include <cstdint>

namespace quarzel::platform::write_out {

// Asks the system to start writing the file's changed data to the disk, without waiting for it,
// so that a flush that follows waits only for what came since. Where the system offers no such
// request, it does nothing: the flush then does all the writing, as it would anyway.
void start(std::intptr_t handle) noexcept;

} // namespace quarzel::platform::write_out
