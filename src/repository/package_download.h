#pragma once

#include "repository/http_client.h"
#include "repository/progress_bar.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quarzel {

// The progress bar's length when the response announces no size.
inline constexpr std::uint64_t DEFAULT_PROGRESS_LENGTH = 20971520;

// The signature body (whatever the response status), or nothing after an error log line when the
// request got no response.
std::optional<std::string> fetch_signature(const std::string& url, const ProxyMap& proxies);

// The package body, streamed to the file `path` (created; nothing may stand there) in pieces, each
// piece also handed to `on_piece` as it arrives, bounded by `max_size`. With `bar_version` the
// progress bar "Installing version: <version>" is opened in `bar` before the first piece and left
// open for the caller to close. Throws Error when the request or its stream fails, when the body
// or its announced size exceeds `max_size`, when the file cannot be written, or (with the bar)
// when "Content-Length" is not a whole number. The file stays, complete or not: removing it is the
// caller's (PackageFile).
void fetch_package(const std::string& url,
                   const ProxyMap& proxies,
                   std::uint64_t max_size,
                   const std::optional<std::string>& bar_version,
                   std::optional<ProgressBar>& bar,
                   const std::filesystem::path& path,
                   const std::function<void(std::string_view)>& on_piece);

// The file that holds a package while it is checked and extracted: removed when this ends, on
// every way out. A removal that fails is logged; the next pruning or download removes the file.
class PackageFile
{
public:
  explicit PackageFile(std::filesystem::path path) : m_path(std::move(path)) {}
  ~PackageFile();
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;

  const std::filesystem::path& path() const { return m_path; }

private:
  std::filesystem::path m_path;
};

} // namespace quarzel
