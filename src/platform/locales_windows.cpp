#include "platform/locales.h"

namespace quarzel::platform {

bool utf8_locale_installed(std::string_view /*language*/, const std::filesystem::path& /*root*/)
{
  // Windows programs take their locale from the user's settings, not from locale names.
  return true;
}

} // namespace quarzel::platform
