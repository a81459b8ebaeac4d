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

namespace {

std::filesystem::file_type kind_of(mode_t mode)
{
  using std::filesystem::file_type;
  if (S_ISREG(mode)) {
    return file_type::regular;
  }
  if (S_ISDIR(mode)) {
    return file_type::directory;
  }
  if (S_ISLNK(mode)) {
    return file_type::symlink;
  }
  if (S_ISFIFO(mode)) {
    return file_type::fifo;
  }
  if (S_ISCHR(mode)) {
    return file_type::character;
  }
  if (S_ISBLK(mode)) {
    return file_type::block;
  }
  if (S_ISSOCK(mode)) {
    return file_type::socket;
  }
  return file_type::unknown;
}

} // namespace

std::optional<EntryStatus> entry_status(const std::filesystem::path& path, bool follow_links)
{
  struct stat info = {};
  if ((follow_links ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) != 0) {
    return std::nullopt;
  }
  const auto mode = static_cast<unsigned>(info.st_mode);
  return EntryStatus{
      std::filesystem::file_status(kind_of(info.st_mode), static_cast<std::filesystem::perms>(mode & 07777)),
      ownership_from_bits(static_cast<unsigned>(info.st_uid), mode)};
}

} // namespace quarzel::platform
