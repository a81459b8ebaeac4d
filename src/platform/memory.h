#pragma once

namespace quarzel::platform {

// Keeps freed memory for reuse instead of handing each large buffer back to the system: a listing
// or a download lets go of buffers of hundreds of kilobytes and then asks for as much again, and
// every page handed back is faulted in afresh. Buffers beyond `kept_bytes` still come from, and go
// back to, the system directly.
void keep_freed_memory(unsigned long kept_bytes);

} // namespace quarzel::platform
