#include "store/package_names.h"

#include "common/constants.h"
#include "common/version_pattern.h"

namespace quarzel {

std::string package_file_name(const std::string& version, const std::string& platform_tag)
{
  return COMPONENT_NAME_PREFIX + version + "-" + platform_tag + ZIP_SUFFIX;
}

std::string
repository_key(const std::string& version, const std::string& series, const std::string& platform_tag)
{
  return series + "/" + platform_tag + "/" + package_file_name(version, platform_tag);
}

std::string package_file_name(const std::string& version)
{
  return package_file_name(version, THIS_PLATFORM());
}

std::string repository_key(const std::string& version)
{
  return repository_key(version, BOOTSTRAP_VERSION(), THIS_PLATFORM());
}

namespace {

// Takes `part` off the front of `text` when it is there.
bool take_front(std::string_view& text, std::string_view part)
{
  if (!text.starts_with(part)) {
    return false;
  }
  text.remove_prefix(part.size());
  return true;
}

bool take_back(std::string_view& text, std::string_view part)
{
  if (!text.ends_with(part)) {
    return false;
  }
  text.remove_suffix(part.size());
  return true;
}

} // namespace

std::optional<std::string_view> version_of_package_file(std::string_view name, std::string_view platform_tag)
{
  // The front is taken first, so that prefix and suffix never share a character.
  if (!take_front(name, COMPONENT_NAME_PREFIX) || !take_back(name, ZIP_SUFFIX) ||
      !take_back(name, platform_tag) || !take_back(name, "-")) {
    return std::nullopt;
  }
  return name;
}

std::optional<std::string_view> versioned_package_file(std::string_view name, std::string_view platform_tag)
{
  const auto version = version_of_package_file(name, platform_tag);
  return version && VersionPattern::full_match(*version) ? version : std::nullopt;
}

std::optional<std::string_view>
version_of_repository_key(std::string_view key, std::string_view series, std::string_view platform_tag)
{
  if (!take_front(key, series) || !take_front(key, "/") || !take_front(key, platform_tag) ||
      !take_front(key, "/")) {
    return std::nullopt;
  }
  return version_of_package_file(key, platform_tag);
}

} // namespace quarzel
