#pragma once

#include <filesystem>

namespace quarzel {

// True when the entry at `path` (links followed) belongs to the user or to root. Another user's
// version directory, client or marker is never taken for the user's own. False when nothing is
// there.
bool owned_by_user_or_root(const std::filesystem::path& path);

// Throws Error, in one line naming the directory and the fix, unless the download directory `dir`
// (links followed) belongs to the user or root and neither its group nor others may write to it:
// anyone else who can write there could plant a client that the user would run.
void require_trusted_download_dir(const std::filesystem::path& dir);

} // namespace quarzel
