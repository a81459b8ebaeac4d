#include "common/constants.h"
#include "common/build_config.h"
#include "common/text.h"
#include "platform/system_info.h"

#include <algorithm>

namespace quarzel {

namespace {

// An empty macro marks an absent component but keeps its place: "1", "2", "0" and "" give three
// values and a final nullopt.
std::optional<std::string> component(const char* text)
{
  if (text[0] == '\0') {
    return std::nullopt;
  }
  return std::string(text);
}

std::string join_present(const VersionComponents& components, std::size_t count)
{
  std::string joined;
  for (std::size_t i = 0; i < std::min(count, components.size()); ++i) {
    if (!components[i]) {
      continue;
    }
    if (!joined.empty()) {
      joined += '.';
    }
    joined += *components[i];
  }
  return joined;
}

} // namespace

std::string platform_tag(const std::string& system, const std::string& machine)
{
  return to_lower(system) + "_" + (machine == "AMD64" ? std::string("x86_64") : machine);
}

std::string full_version(const VersionComponents& components)
{
  return join_present(components, components.size());
}

std::string series_version(const VersionComponents& components)
{
  return join_present(components, 2);
}

const VersionComponents& VERSION()
{
  static const VersionComponents version{component(QUARZEL_VERSION_MAJOR),
                                         component(QUARZEL_VERSION_MINOR),
                                         component(QUARZEL_VERSION_PATCH),
                                         component(QUARZEL_VERSION_TWEAK)};
  return version;
}

const std::string& BOOTSTRAP_FULL_VERSION()
{
  static const std::string version = full_version(VERSION());
  return version;
}

const std::string& BOOTSTRAP_VERSION()
{
  static const std::string series = series_version(VERSION());
  return series;
}

const std::string& THIS_PLATFORM()
{
  static const std::string tag = platform_tag(platform::system_name(), platform::machine_name());
  return tag;
}

#ifdef _WIN32
const bool IS_WINDOWS = true;
const char* const QUARZEL_EXECUTABLE = "quarzel.exe";
#else
const bool IS_WINDOWS = false;
const char* const QUARZEL_EXECUTABLE = "quarzel";
#endif

const std::filesystem::path& PACKAGE_ROOT()
{
  // The first parent_path drops the file name, the second its directory: /opt/q/bin/quarzel leads
  // to /opt/q/share/quarzel.
  static const std::filesystem::path root =
      platform::executable_path().parent_path().parent_path() / "share" / "quarzel";
  return root;
}

} // namespace quarzel
