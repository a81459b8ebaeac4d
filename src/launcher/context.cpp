#include "launcher/context.h"

#include "authenticity/system_install.h"

namespace quarzel {

std::optional<std::string> copy_system_quarzel(const Context& context,
                                               const std::optional<std::string>& version)
{
  return install_from_system_locations(
      version, context.store.directory(), context.settings.install_locations, context.settings.public_keys);
}

} // namespace quarzel
