#include "platform/file_url.h"

namespace quarzel::platform {

std::optional<std::filesystem::path> file_url_path(std::string_view host, std::string_view path)
{
  // A share of another machine is reached through its mount point, which is a local path.
  if ((!host.empty() && host != "localhost") || !path.starts_with('/')) {
    return std::nullopt;
  }
  return std::filesystem::path(path);
}

} // namespace quarzel::platform
