#pragma once

// The POSIX side of signals.h and process.h, shared by the files that hand a signal back to its
// default action.

namespace quarzel::platform {

// Gives `signal_number` its default action again and unblocks it in the calling thread, so that it
// acts as if the process had never handled, ignored or blocked it.
void restore_default_action(int signal_number);

} // namespace quarzel::platform
