#pragma once

// The system's side of FileLock, one file per system; FileLock adds the waiting.

#include "platform/expected.h"
#include "platform/open_file.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quarzel::platform::lock_file {

// The lock file is written and cut to length by whoever holds the lock: a link there would carry
// that to a file elsewhere (a dangling one would create it), and a FIFO would block its opening.
inline constexpr open_file::Request k_lock_file = {.access = open_file::Access::read_write,
                                                   .creation = open_file::Creation::open_or_create,
                                                   .follow_links = false,
                                                   .regular_only = true,
                                                   .create_mode = 0600};

// Opens the lock file, creating it when absent: only a regular file, never through a link; never
// inherited by child processes. Returns the descriptor or handle, or why it cannot be opened.
Expected<std::intptr_t, std::error_code> open(const std::filesystem::path& path);
// Takes the exclusive lock without waiting. True when taken, false when another holder has it;
// any other failure is the error.
Expected<bool, std::error_code> lock_without_waiting(std::intptr_t handle);
// Replaces the file's content with `text`, through the handle that holds the lock.
Expected<void, std::error_code> write_content(std::intptr_t handle, std::string_view text);
// At most `limit` bytes from the start of the file, or the failure.
Expected<std::string, std::error_code> read_content(std::intptr_t handle, std::size_t limit);
// Closes the file, which frees the lock.
void close(std::intptr_t handle);

} // namespace quarzel::platform::lock_file
