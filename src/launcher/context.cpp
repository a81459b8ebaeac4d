#include "launcher/context.h"

#include "authenticity/system_install.h"

namespace quarzel {

std::optional<std::string> copy_system_quarzel(const Context& context,
                                               const std::optional<std::string>& version)
{
  // Why none was installed is logged where it happened; the strategies only need to know whether.
  auto installed = install_from_system_locations(
      version, context.store.directory(), context.settings.install_locations, context.settings.public_keys);
  if (!installed) {
    return std::nullopt;
  }
  return std::move(*installed);
}

} // namespace quarzel
