#include "repository/repository_fixture.h"

#include "common/constants.h"
#include "launcher/settings.h"

#include <fstream>

namespace quarzel::test {

std::string package_name(const std::string& version)
{
  return "quarzel-" + version + "-" + THIS_PLATFORM() + ".zip";
}

std::string series_path()
{
  return BOOTSTRAP_VERSION() + "/" + THIS_PLATFORM();
}

void put_file(const std::filesystem::path& path, std::string_view content)
{
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string file_url(const std::filesystem::path& path)
{
  const std::string generic = std::filesystem::absolute(path).generic_string();
  return "file://" + std::string(generic.starts_with('/') ? "" : "/") + generic;
}

RepositoryAccess access_for(const std::string& base_url)
{
  Options options;
  options.repository_base_url = base_url;
  return repository_access(options, compute_settings().testing_mode, std::nullopt, std::nullopt);
}

} // namespace quarzel::test
