#include "launcher/context.h"

#include "authenticity/public_key.h"
#include "authenticity/system_install.h"

namespace quarzel {

std::optional<std::string> copy_system_quarzel(const Context& context,
                                               const std::optional<std::string>& version)
{
  return install_from_system_locations(
      version, context.store.directory(), context.settings.QUARZEL_INSTALL_LOCATIONS);
}

DownloadTarget bundled_download_target(const Settings& settings, const std::filesystem::path& download_dir)
{
  return {download_dir, PublicKey::bundled(), settings.public_key_data + settings.next_public_key_data};
}

DownloadTarget download_target(const Context& context)
{
  return bundled_download_target(context.settings, context.store.directory());
}

} // namespace quarzel
