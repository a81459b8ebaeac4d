#include "repository/package_download.h"

#include "common/display_text.h"
#include "common/logging.h"
#include "platform/errors.h"
#include "platform/files.h"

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

std::optional<std::string> fetch_signature(const std::string& url, const ProxyMap& proxies)
{
  HttpRequest request;
  request.url = url;
  request.proxies = proxies;
  request.max_body_bytes = SIGNATURE_BODY_LIMIT;
  request.time_limit = LISTING_AND_SIGNATURE_TIME_LIMIT;
  auto result = http_get(request);
  if (const auto* failure = std::get_if<RequestFailure>(&result)) {
    QLOG_ERROR("Failed to download the signature: {}, {}", ShownUrl{url}, ShownText{failure->description});
    report_failure_hint(failure->hint);
    return std::nullopt;
  }
  report_failure_hint(std::get<HttpResponse>(result).hint);
  QLOG_DEBUG("The signature was found: {}", ShownUrl{url});
  return std::move(std::get<HttpResponse>(result).body);
}

PackageFile::PackageFile(fs::path path) : m_path(std::move(path))
{
  // Under the download lock nothing else writes here, and the leftovers are gone: whatever still
  // stands at this name is not ours to write into or to remove, and it stays until someone does.
  std::error_code ec;
  m_file = platform::AppendFile::open(m_path, platform::AppendTo::new_file, ec);
  std::error_code kind_ec;
  if (ec && fs::exists(fs::symlink_status(m_path, kind_ec))) {
    throw PackageFileBlocked("Cannot download the package to " + m_path.string() + ": " +
                             platform::non_regular_entry(m_path).value_or("a file") +
                             " is in its place; remove it.");
  }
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
                   const std::function<void(std::string_view)>& on_piece)
{
  HttpRequest request;
  request.url = url;
  request.proxies = proxies;
  // The client ends the transfer past this: the file never holds more.
  request.max_body_bytes = max_size;
  request.on_headers = [&](const HttpResponse& response) -> Abort {
    report_failure_hint(response.hint);
    const auto announced = content_length(response);
    const auto length = announced ? whole_number(*announced) : std::nullopt;
    if (announced && !length && bar_version) {
      return "The Content-Length of the package is not a whole number: " + display_text(*announced);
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
    return file.append(piece);
  };
  auto result = http_get(request);
  if (const auto* failure = std::get_if<RequestFailure>(&result)) {
    throw RequestError("Failed to download " + display_url(url) + ": " + display_text(failure->description),
                       failure->hint);
  }
  file.finish();
}

} // namespace quarzel
