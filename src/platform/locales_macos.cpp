#include "platform/locales.h"

namespace quarzel::platform {

bool utf8_locale_installed(std::string_view /*language*/, const std::filesystem::path& /*root*/)
{
  // Every macOS ships the UTF-8 locale of every language it knows.
  return true;
}

} // namespace quarzel::platform
