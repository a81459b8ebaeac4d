#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarzel {

// "quarzel-<ver>-<plat>.zip"
std::string package_file_name(const std::string& version);
// "<series>/<plat>/quarzel-<ver>-<plat>.zip"
std::string repository_key(const std::string& version);

// The version cut out of a package file name or repository key by position; "0" with a warning
// for a name of neither form. Never fails.
std::string version_in_name(const std::string& name);

// Compares the versions in two names: <0 when a is older, 0 equal, >0 newer. Throws Error on a
// non-numeric component that the walk reaches.
int compare_versions_in_names(const std::string& a, const std::string& b);

// The same with the series and the platform tag given instead of BOOTSTRAP_VERSION() and THIS_PLATFORM().
std::string package_file_name(const std::string& version, const std::string& platform_tag);
std::string
repository_key(const std::string& version, const std::string& series, const std::string& platform_tag);
std::string
version_in_name(const std::string& name, const std::string& series, const std::string& platform_tag);
int compare_versions_in_names(const std::string& a,
                              const std::string& b,
                              const std::string& series,
                              const std::string& platform_tag);

// version_in_name for many names of one series and platform tag: the lengths that the
// cut depends on are counted once. The version is a view into the name (or "0").
class VersionCut
{
public:
  VersionCut(const std::string& series, const std::string& platform_tag);

  std::string_view operator()(std::string_view name) const;

private:
  const std::string& m_series;
  std::ptrdiff_t m_series_length;
  std::ptrdiff_t m_platform_length;
  std::ptrdiff_t m_prefix_length;
  std::ptrdiff_t m_suffix_length;
};

} // namespace quarzel
