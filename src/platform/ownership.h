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

// What one look at an entry tells: its kind and permission bits, as std::filesystem gives them, and
// its ownership as ownership_of gives it.
struct EntryStatus
{
  std::filesystem::file_status status;
  Ownership ownership;
};

// One look at the entry at `path`: links followed, or (`follow_links` false) a link as a link.
// Nothing when it cannot be looked up. Where every launch checks a few entries, one system call
// each instead of one for the kind and another for the owner.
std::optional<EntryStatus> entry_status(const std::filesystem::path& path, bool follow_links);

} // namespace quarzel::platform
