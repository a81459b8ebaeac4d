#pragma once

#include "repository/repository_access.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace quarzel::test {

// "quarzel-<version>-<this platform>.zip"
std::string package_name(const std::string& version);
// "<series>/<this platform>"
std::string series_path();

// Writes `content` to `path`, creating its parent directories.
void put_file(const std::filesystem::path& path, std::string_view content);

// The file URL of a path ("file:///tmp/x"; "file:///C:/x" on Windows), written as users write it:
// nothing in it escaped.
std::string file_url(const std::filesystem::path& path);

// The access of the built-in default options with the given repository base URL and no proxy or
// CA bundle, in testing mode when the test's environment sets QUARZEL_TESTING.
RepositoryAccess access_for(const std::string& base_url);

} // namespace quarzel::test
