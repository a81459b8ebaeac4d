#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarzel {

// "quarzel-<ver>-<plat>.zip"
std::string package_file_name(const std::string& version);
// "<series>/<plat>/quarzel-<ver>-<plat>.zip"
std::string repository_key(const std::string& version);

// The same with the series and the platform tag given instead of BOOTSTRAP_VERSION() and THIS_PLATFORM().
std::string package_file_name(const std::string& version, const std::string& platform_tag);
std::string
repository_key(const std::string& version, const std::string& series, const std::string& platform_tag);

// The version written in a package file name of exactly this form and platform tag,
// "quarzel-<version>-<plat>.zip", as a view into the name; nothing for any other name (another
// platform, another suffix or prefix). The version is the text between the two, whatever it is:
// whether it is a version string is the caller's test.
std::optional<std::string_view> version_of_package_file(std::string_view name, std::string_view platform_tag);

// The same, only when that version is a version string (digits separated by dots): a package file
// that may become a version directory. Any other name could name one of the store's own files or a
// path.
std::optional<std::string_view> versioned_package_file(std::string_view name, std::string_view platform_tag);

// The same for a repository key, "<series>/<plat>/quarzel-<version>-<plat>.zip", of exactly this
// series and platform tag.
std::optional<std::string_view>
version_of_repository_key(std::string_view key, std::string_view series, std::string_view platform_tag);

} // namespace quarzel
