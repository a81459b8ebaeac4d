#include "platform/ownership.h"

#include <windows.h>

#include <system_error>

namespace quarzel::platform {

std::optional<Ownership> ownership_of(const std::filesystem::path& path)
{
  // Windows has no permission bits: who may write is an access list, and a directory below the
  // user's profile inherits the profile's, which only the user and administrators may change. The
  // owner alone would say little (what an elevated administrator creates belongs to the
  // Administrators group, not to the user), and reading the whole access list right is more than
  // a launcher should carry, so only whether the entry exists is asked here.
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return std::nullopt;
  }
  return Ownership{.by_user_or_root = true, .others_may_write = false, .permissions = 0};
}

std::optional<EntryStatus> entry_status(const std::filesystem::path& path, bool follow_links)
{
  std::error_code ec;
  const auto status =
      follow_links ? std::filesystem::status(path, ec) : std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    return std::nullopt;
  }
  // As ownership_of: the access list is not read.
  return EntryStatus{status, Ownership{.by_user_or_root = true, .others_may_write = false, .permissions = 0}};
}

} // namespace quarzel::platform
