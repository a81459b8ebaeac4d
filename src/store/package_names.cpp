#include "store/package_names.h"

#include "common/constants.h"
#include "common/display_text.h"
#include "common/logging.h"
#include "common/text_slice.h"
#include "store/version_order.h"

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

VersionCut::VersionCut(const std::string& series, const std::string& platform_tag)
    : m_series(series), m_series_length(character_count(series)),
      m_platform_length(character_count(platform_tag)),
      m_prefix_length(character_count(COMPONENT_NAME_PREFIX)), m_suffix_length(character_count(ZIP_SUFFIX))
{
}

std::string_view VersionCut::operator()(std::string_view name) const
{
  const std::string prefix = COMPONENT_NAME_PREFIX;
  // "-<plat>.zip" at the end, whatever the name actually holds there.
  const std::ptrdiff_t end = character_count(name) - m_suffix_length - m_platform_length - 1;

  // The cut lengths come from this machine's series and tag, so a name written for another tag
  // length yields a cut of the wrong width, by design of the naming scheme. The series test comes
  // first; a bare file name never passes it because it starts with the prefix.
  if (name.starts_with(m_series)) {
    return character_slice(name, m_series_length + 1 + m_platform_length + 1 + m_prefix_length, end);
  }
  if (name.starts_with(prefix)) {
    return character_slice(name, m_prefix_length, end);
  }
  QLOG_WARNING("Invalid bootstrap version is found: {}", ShownText{name});
  return "0";
}

std::string
version_in_name(const std::string& name, const std::string& series, const std::string& platform_tag)
{
  return std::string(VersionCut(series, platform_tag)(name));
}

std::string version_in_name(const std::string& name)
{
  return version_in_name(name, BOOTSTRAP_VERSION(), THIS_PLATFORM());
}

int compare_versions_in_names(const std::string& a,
                              const std::string& b,
                              const std::string& series,
                              const std::string& platform_tag)
{
  const std::string a_version = version_in_name(a, series, platform_tag);
  const std::string b_version = version_in_name(b, series, platform_tag);
  return compare_versions(a_version, b_version);
}

int compare_versions_in_names(const std::string& a, const std::string& b)
{
  return compare_versions_in_names(a, b, BOOTSTRAP_VERSION(), THIS_PLATFORM());
}

} // namespace quarzel
