#include "platform/system_info.h"

#include "platform/errors.h"

namespace quarzel::platform {

// The kernel's link names the file the process runs, with every symbolic link resolved.
std::filesystem::path executable_path()
{
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    throw Error("Cannot determine the executable's path: " + ec.message());
  }
  return path;
}

} // namespace quarzel::platform
