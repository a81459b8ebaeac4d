#pragma once

// How the files of this folder open a file, one file per system: the lock file, append-only files
// and the files written in place.

#include "platform/expected.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace quarzel::platform::open_file {

enum class Access {
  read,
  read_write,
  write,
  append, // every write goes to the end of the file
};

enum class Creation {
  open_or_create,
  create_new,    // anything already at the path fails, a link included
  open_existing, // nothing is created: a missing file fails
};

struct Request
{
  Access access = Access::read_write;
  Creation creation = Creation::open_or_create;
  // False: a link at the last step of the path fails instead of being followed.
  bool follow_links = true;
  // Only a regular file (a file on a disk) is opened: a FIFO, a device or a directory fails at
  // once, without being waited on or written to.
  bool regular_only = false;
  // With regular_only: the null device is opened too (a log file of "/dev/null" keeps no log).
  bool null_device_too = false;
  // The permission bits a new file gets (subject to the file-creation mask; where there are no
  // such bits, it takes its directory's permissions).
  unsigned create_mode = 0600;
};

// A file whose content is replaced in place (write_regular_file): a link there would carry the
// write to a file elsewhere, and a FIFO would block it.
inline constexpr Request k_written_in_place = {.access = Access::write,
                                               .creation = Creation::open_or_create,
                                               .follow_links = false,
                                               .regular_only = true,
                                               .create_mode = 0666};

// Opens `path` as `request` says; never inherited by child processes. Returns the descriptor or
// handle, or why it cannot be opened.
Expected<std::intptr_t, std::error_code> open(const std::filesystem::path& path, const Request& request);

// Closes what open() returned.
void close(std::intptr_t handle);

} // namespace quarzel::platform::open_file
