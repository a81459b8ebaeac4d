#include "repository/package_download.h"

#include "common/logging.h"
#include "common/url_text.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "repository/repository_bases.h"

#include <charconv>
#include <system_error>
#include <variant>

namespace fs = std::filesystem;

namespace quarzel {

namespace {

std::optional<std::uint64_t> whole_number(const std::string& text)
{
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> content_length(const HttpResponse& response)
{
  const auto header = response.headers.find("content-length");
  if (header == response.headers.end() || header->second.empty()) {
    return std::nullopt;
  }
  return header->second;
}

// The pieces come at 4 KiB; the file takes them in blocks, so that a large package costs few
// writes and still only this much memory.
constexpr std::size_t k_write_block = 256 * 1024;

} // namespace

SignatureAnswer fetch_signature(const std::string& url, const ProxyMap& proxies, const BaseAttempt& base)
{
  HttpRequest request;
  request.url = url;
  request.proxies = proxies;
  request.max_body_bytes = SIGNATURE_BODY_LIMIT;
  request.time_limit = LISTING_AND_SIGNATURE_TIME_LIMIT;
  request.mirror = base.mirror;
  auto result = http_get(request);
  if (const auto* failure = std::get_if<RequestFailure>(&result)) {
    QLOG_ERROR("Failed to download the signature: {}, {}", redact_url_credentials(url), failure->description);
    report_failure_hint(failure->hint);
    return {};
  }
  auto& response = std::get<HttpResponse>(result);
  report_failure_hint(response.hint);
  QLOG_DEBUG("The signature was found: {}", redact_url_credentials(url));
  return {std::move(response.body), response.status};
}

PackageFile::PackageFile(fs::path path) : m_path(std::move(path))
{
  // Under the download lock nothing else writes here, and the leftovers are gone: whatever still
  // stands at this name is not ours to write into or to remove.
  std::error_code ec;
  if (fs::exists(fs::symlink_status(m_path, ec))) {
    throw Error("Cannot create " + m_path.string() + ": something is in its place");
  }
  m_file = platform::AppendFile::open(m_path, ec);
  if (ec) {
    throw Error("Cannot create " + m_path.string() + ": " + ec.message());
  }
  m_block.reserve(k_write_block);
}

PackageFile::~PackageFile()
{
  // Closed first: Windows removes no file that is open.
  m_file = platform::AppendFile();
  std::error_code ec;
  if (!fs::remove(m_path, ec) && ec) {
    QLOG_DEBUG("Cannot remove {}: {}", m_path.string(), ec.message());
  }
}

Abort PackageFile::append(std::string_view piece)
{
  m_block.append(piece);
  return m_block.size() >= k_write_block ? write_block() : std::nullopt;
}

Abort PackageFile::write_block()
{
  const std::error_code ec = m_file.write(m_block);
  m_block.clear();
  if (ec) {
    return "Cannot write " + m_path.string() + ": " + ec.message();
  }
  return std::nullopt;
}

void PackageFile::finish()
{
  if (const Abort failure = write_block()) {
    throw Error(*failure);
  }
  m_file = platform::AppendFile();
}

void fetch_package(const std::string& url,
                   const ProxyMap& proxies,
                   std::uint64_t max_size,
                   const std::optional<std::string>& bar_version,
                   std::optional<ProgressBar>& bar,
                   PackageFile& file,
                   const std::function<void(std::string_view)>& on_piece,
                   const BaseAttempt& base)
{
  HttpRequest request;
  request.url = url;
  request.proxies = proxies;
  // The client ends the transfer past this: the file never holds more.
  request.max_body_bytes = max_size;
  request.mirror = base.mirror;
  // A failure of the file is ours: another base would fail the same way.
  bool file_failed = false;
  request.on_headers = [&](const HttpResponse& response) -> Abort {
    report_failure_hint(response.hint);
    if (base.more_bases && leaves_base(response.status, true)) {
      return "HTTP " + std::to_string(response.status);
    }
    const auto announced = content_length(response);
    const auto length = announced ? whole_number(*announced) : std::nullopt;
    if (announced && !length && bar_version) {
      return "The Content-Length of the package is not a whole number: " + *announced;
    }
    if (length && *length > max_size) {
      return "The package announces " + std::to_string(*length) + " bytes, more than the limit of " +
             std::to_string(max_size);
    }
    if (bar_version) {
      bar.emplace("Installing version: " + *bar_version, length.value_or(DEFAULT_PROGRESS_LENGTH));
    }
    return std::nullopt;
  };
  request.on_piece = [&](std::string_view piece) -> Abort {
    on_piece(piece);
    if (bar) {
      // The bar moves by the piece size, not by the bytes received.
      bar->advance(HTTP_PIECE_SIZE);
    }
    Abort failure = file.append(piece);
    file_failed = failure.has_value();
    return failure;
  };
  auto result = http_get(request);
  if (const auto* failure = std::get_if<RequestFailure>(&result)) {
    const std::string description =
        "Failed to download " + redact_url_credentials(url) + ": " + failure->description;
    if (file_failed) {
      throw RequestError(description, failure->hint);
    }
    throw PackageUnavailable(description, failure->hint);
  }
  file.finish();
}

} // namespace quarzel
