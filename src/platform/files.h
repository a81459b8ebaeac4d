#pragma once

#include <filesystem>
#include <string>

namespace quarzel::platform {

// Opens `path` for appending, creating it with mode 0600 when absent; close-on-exec. Returns the
// descriptor, or -1 with errno set.
int open_append_private(const std::filesystem::path& path);
// Writes all of `data` to the descriptor with one write where the system allows it.
bool write_all(int fd, const char* data, std::size_t size);
void close_fd(int fd);

// Creates `dir` with permission bits `mode` (subject to the file-creation mask). Returns false
// with errno set when it cannot, true when created. Does not create parents.
bool make_directory(const std::filesystem::path& dir, unsigned mode);

} // namespace quarzel::platform
