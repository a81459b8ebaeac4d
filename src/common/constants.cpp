#include "common/constants.h"

#include "common/build_config.h"
#include "platform/system_info.h"

#include <sstream>

namespace quarzel {

namespace {

std::optional<std::string> component(const char* text)
{
  if (text[0] == '\0') {
    return std::nullopt;
  }
  return std::string(text);
}

std::vector<std::filesystem::path> split_path_list(const std::string& text)
{
  std::vector<std::filesystem::path> paths;
  std::stringstream stream(text);
  std::string item;
  while (std::getline(stream, item, platform::path_list_separator())) {
    if (!item.empty()) {
      paths.emplace_back(item);
    }
  }
  return paths;
}

std::vector<std::filesystem::path> built_in_install_locations()
{
  const std::string system = platform::system_name();
  if (system == "Darwin") {
    return {"/Library/Application Support/Quarzel"};
  }
  if (system == "Windows") {
    auto program_data = platform::get_env("ProgramData").value_or("C:\\ProgramData");
    return {std::filesystem::path(program_data) / "Quarzel"};
  }
  return {"/usr/lib/quarzel", "/opt/quarzel"};
}

} // namespace

const VersionComponents& VERSION()
{
  static const VersionComponents version{component(QUARZEL_VERSION_MAJOR),
                                         component(QUARZEL_VERSION_MINOR),
                                         component(QUARZEL_VERSION_PATCH),
                                         component(QUARZEL_VERSION_TWEAK)};
  return version;
}

#ifdef _WIN32
const bool IS_WINDOWS = true;
#else
const bool IS_WINDOWS = false;
#endif

const std::filesystem::path& PACKAGE_ROOT()
{
  static const std::filesystem::path root =
    platform::executable_path().parent_path().parent_path() / "share" / "quarzel";
  return root;
}

std::vector<std::filesystem::path> QUARZEL_INSTALL_LOCATIONS()
{
  if (auto configured = platform::get_env(QUARZEL_INSTALL_LOCATIONS_ENV)) {
    return split_path_list(*configured);
  }
  return built_in_install_locations();
}

bool is_testing_mode()
{
  auto value = platform::get_env(QUARZEL_TESTING);
  return value && !value->empty();
}

} // namespace quarzel
