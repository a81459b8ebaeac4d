#pragma once

// The POSIX side of ownership.h, shared by the files that look at an entry's owner and mode bits.

#include "platform/ownership.h"

namespace quarzel::platform {

// The ownership an entry's owner (a user id) and its mode bits (as stat gives them) make.
Ownership ownership_from_bits(unsigned owner, unsigned mode);

} // namespace quarzel::platform
