#include "platform/ownership.h"

#include "platform/ownership_bits.h"

#include <sys/stat.h>
#include <unistd.h>

namespace quarzel::platform {

Ownership ownership_from_bits(unsigned owner, unsigned mode)
{
  // Root can replace anything anyway, so an entry of root's takes nothing from the user's trust;
  // a system administrator's own installation is root's.
  Ownership ownership;
  ownership.by_user_or_root = owner == geteuid() || owner == 0;
  ownership.others_may_write = (mode & (S_IWGRP | S_IWOTH)) != 0;
  ownership.permissions = mode & 07777;
  return ownership;
}

std::optional<Ownership> ownership_of(const std::filesystem::path& path)
{
  struct stat info = {};
  if (stat(path.c_str(), &info) != 0) {
    return std::nullopt;
  }
  return ownership_from_bits(static_cast<unsigned>(info.st_uid), static_cast<unsigned>(info.st_mode));
}

} // namespace quarzel::platform
