/*
 * Answers who owns a path with a plain yes or no, or refuses a download directory with an Error.
 * Both functions rest on one ownership lookup; they differ in that an owner who cannot be
 * determined gives false in the first and an Error in the second.
 */
#include "store/store_trust.h"

#include "platform/errors.h"
#include "platform/ownership.h"

#include <fmt/format.h>

namespace quarzel {

bool owned_by_user_or_root(const std::filesystem::path& path)
{
  const auto ownership = platform::ownership_of(path);
  return ownership && ownership->by_user_or_root;
}

void require_trusted_download_dir(const std::filesystem::path& dir)
{
  const auto ownership = platform::ownership_of(dir);
  if (!ownership) {
    throw Error(fmt::format("Cannot find out who owns the download directory {}", dir.string()));
  }
  // The directory itself only: where it lies is the user's choice of place, as is a home directory.
  if (!ownership->by_user_or_root) {
    throw Error(fmt::format("The download directory {} belongs to another user, so no client in it can be "
                            "trusted: use a directory of your own (QUARZEL_DOWNLOAD_DIR), or have it made "
                            "yours (chown) and chmod 700 {}",
                            dir.string(),
                            dir.string()));
  }
  // Reached only once the owner is accepted, so the advice is just a chmod. The mode prints as
  // four octal digits: a value of 509 reads 0775.
  if (ownership->others_may_write) {
    throw Error(fmt::format("The download directory {} can be written by other users (mode {:04o}), so no "
                            "client in it can be trusted: chmod 700 {}",
                            dir.string(),
                            ownership->permissions,
                            dir.string()));
  }
}

} // namespace quarzel
