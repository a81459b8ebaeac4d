#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quarzel::platform {

// The local path that a file URL names, from its host ("" or "localhost" for this machine) and its
// path, both percent-decoded (UTF-8). Nothing when this system cannot reach it: a host other than
// this machine where the system has no names for shared folders, or a path that is not absolute.
std::optional<std::filesystem::path> file_url_path(std::string_view host, std::string_view path);

} // namespace quarzel::platform
