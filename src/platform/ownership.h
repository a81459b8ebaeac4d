#pragma once

#include <filesystem>
#include <optional>

namespace quarzel::platform {

// Who may change an entry: whether what it holds can be trusted as the user's own.
struct Ownership
{
  bool by_user_or_root = false;  // owned by the user running this process, or by the administrator
  bool others_may_write = false; // its group or other users have write permission
  unsigned permissions = 0;      // the permission bits, for a message (0 where there are none)
};

// The ownership of the entry at `path`, links followed. Nothing when it cannot be looked up. On
// Windows every entry counts as the user's and as written by nobody else (see the .cpp).
std::optional<Ownership> ownership_of(const std::filesystem::path& path);

} // namespace quarzel::platform
