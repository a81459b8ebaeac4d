/*
 * Turns a decoded file URL into a Windows path: another host becomes a network share, otherwise
 * the path must start with a drive.
 */
#include "platform/file_url.h"

#include "platform/windows_text.h"

#include <string>

namespace quarzel::platform {

namespace {

bool is_drive_letter(char c)
{
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

std::optional<std::filesystem::path> file_url_path(std::string_view host, std::string_view path)
{
  if (!path.starts_with('/')) {
    return std::nullopt;
  }
  // file://server/share/dir is the shared folder \\server\share\dir.
  if (!host.empty() && host != "localhost") {
    return std::filesystem::path(windows::to_wide("\\\\" + std::string(host) + std::string(path)))
        .make_preferred();
  }
  // file:///C:/dir: the drive stands behind the path's first "/".
  const std::string_view local = path.substr(1);
  // "/C:/dir" leaves "C:/dir", which passes. "C:dir" is refused, as it would depend on the drive's
  // current directory. The size test comes first to keep the indexing in range.
  if (local.size() < 3 || !is_drive_letter(local[0]) || local[1] != ':' || local[2] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(windows::to_wide(local)).make_preferred();
}

} // namespace quarzel::platform
