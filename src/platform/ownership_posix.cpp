#include "platform/ownership.h"

#include <sys/stat.h>
#include <unistd.h>

namespace quarzel::platform {

std::optional<Ownership> ownership_of(const std::filesystem::path& path)
{
  struct stat info = {};
  if (stat(path.c_str(), &info) != 0) {
    return std::nullopt;
  }
  // Root can replace anything anyway, so an entry of root's takes nothing from the user's trust;
  // a system administrator's own installation is root's.
  Ownership ownership;
  ownership.by_user_or_root = info.st_uid == geteuid() || info.st_uid == 0;
  ownership.others_may_write = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  ownership.permissions = static_cast<unsigned>(info.st_mode & 07777);
  return ownership;
}

} // namespace quarzel::platform
