#include "platform/system_info.h"

#include "platform/errors.h"

#include <mach-o/dyld.h>

#include <cstdint>
#include <string>

namespace quarzel::platform {

// The loader's record of the path the program was started by, which may go through symbolic links
// (a bin/ link into an installation): resolved here, so that the package root is the real one.
std::filesystem::path executable_path()
{
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
    throw Error("Cannot determine the executable's path: the loader's record is unreadable");
  }
  buffer.resize(buffer.find('\0'));
  std::error_code ec;
  auto path = std::filesystem::canonical(buffer, ec);
  if (ec) {
    throw Error("Cannot determine the executable's path: " + ec.message());
  }
  return path;
}

} // namespace quarzel::platform
