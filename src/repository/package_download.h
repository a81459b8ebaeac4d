#pragma once

#include "platform/files.h"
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

// Where a package or signature request goes, beyond its URL.
struct BaseAttempt
{
  // As HttpRequest::mirror: the mirror it goes to, for the hints; empty for repository_base_url.
  std::string mirror;
  // Another base follows: a package answered with 404 or 5xx is then not taken.
  bool more_bases = false;
};

// A signature request's outcome: the body (whatever the response status), or nothing after an
// error log line when the request got no response; and the status (0 without a response).
struct SignatureAnswer
{
  std::optional<std::string> body;
  long status = 0;
};

SignatureAnswer
fetch_signature(const std::string& url, const ProxyMap& proxies, const BaseAttempt& base = {});

// A package request that another base may serve where this one did not: it got no response, its
// stream broke, or (while another base follows) it answered 404 or 5xx.
class PackageUnavailable : public RequestError
{
public:
  using RequestError::RequestError;
};

// The file that holds a package while it is checked and extracted: created here, written in
// blocks, closed by finish(), and removed when this ends, on every way out. A removal that fails
// is logged; the next pruning or download removes the file.
class PackageFile
{
public:
  // Creates the file at `path`. Throws Error when anything stands there or it cannot be created.
  explicit PackageFile(std::filesystem::path path);
  ~PackageFile();
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;

  // Appends `piece`; gives the failure when the file cannot take it.
  Abort append(std::string_view piece);
  // Writes what is pending and closes the file. Throws Error when the file cannot take it.
  void finish();
  const std::filesystem::path& path() const { return m_path; }

private:
  Abort write_block();

  std::filesystem::path m_path;
  platform::AppendFile m_file;
  std::string m_block;
};

// The package body, streamed to `file` in pieces, each piece also handed to `on_piece` (which must
// not throw) as it arrives, bounded by `max_size`; the file is complete and closed on return. With
// `bar_version` the progress bar "Installing version: <version>" is opened in `bar` before the
// first piece and left open for the caller to close. Throws RequestError when the request or its
// stream fails, when the body or its announced size exceeds `max_size`, or (with the bar) when
// "Content-Length" is not a whole number; Error when the file cannot take it.
void fetch_package(const std::string& url,
                   const ProxyMap& proxies,
                   std::uint64_t max_size,
                   const std::optional<std::string>& bar_version,
                   std::optional<ProgressBar>& bar,
                   PackageFile& file,
                   const std::function<void(std::string_view)>& on_piece,
                   const BaseAttempt& base = {});

} // namespace quarzel
