#include "repository/package_download.h"

#include "common/logging.h"
#include "platform/errors.h"

#include <charconv>
#include <variant>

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
    QLOG_ERROR("Failed to download the signature: {}, {}", url, failure->description);
    report_failure_hint(failure->hint);
    return std::nullopt;
  }
  report_failure_hint(std::get<HttpResponse>(result).hint);
  QLOG_DEBUG("The signature was found: {}", url);
  return std::move(std::get<HttpResponse>(result).body);
}

BodyBuffer fetch_package(const std::string& url,
                         const ProxyMap& proxies,
                         std::uint64_t max_size,
                         const std::optional<std::string>& bar_version,
                         std::optional<ProgressBar>& bar)
{
  BodyBuffer package(max_size);
  HttpRequest request;
  request.url = url;
  request.proxies = proxies;
  request.max_body_bytes = max_size;
  request.on_headers = [&](const HttpResponse& response) -> Abort {
    report_failure_hint(response.hint);
    const auto announced = content_length(response);
    const auto length = announced ? whole_number(*announced) : std::nullopt;
    if (announced && !length && bar_version) {
      return "The Content-Length of the package is not a whole number: " + *announced;
    }
    if (length && *length > max_size) {
      return "The package announces " + std::to_string(*length) + " bytes, more than the limit of " +
             std::to_string(max_size);
    }
    if (length) {
      package.reserve(*length);
    }
    if (bar_version) {
      bar.emplace("Installing version: " + *bar_version, length.value_or(DEFAULT_PROGRESS_LENGTH));
    }
    return std::nullopt;
  };
  request.on_piece = [&](std::string_view piece) -> Abort {
    package.append(piece);
    if (bar) {
      // The bar moves by the piece size, not by the bytes received.
      bar->advance(HTTP_PIECE_SIZE);
    }
    return std::nullopt;
  };
  auto result = http_get(request);
  if (const auto* failure = std::get_if<RequestFailure>(&result)) {
    throw RequestError("Failed to download " + url + ": " + failure->description, failure->hint);
  }
  return package;
}

} // namespace quarzel
