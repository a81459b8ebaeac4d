#include "repository/file_transfer.h"

#include "common/display_text.h"
#include "common/url_text.h"
#include "platform/file_url.h"
#include "platform/safe_files.h"
#include "repository/failure_hint.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

namespace quarzel {

namespace {

constexpr long k_ok = 200;
constexpr long k_not_found = 404;
// Only the size of a read from disk: FileDelivery::take cuts the data again into pieces of at most
// HTTP_PIECE_SIZE.
constexpr std::size_t k_read_size = 64 * 1024;

// The local path of "file://<host>/<path>", its query and fragment left out.
std::optional<std::filesystem::path> local_path(std::string_view url)
{
  constexpr std::string_view slashes = "//";
  std::string_view rest = url.substr(url.find(':') + 1);
  if (!rest.starts_with(slashes)) {
    return std::nullopt;
  }
  rest.remove_prefix(slashes.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto path_start = rest.find('/');
  if (path_start == std::string_view::npos) {
    return std::nullopt;
  }
  const auto host = percent_decoded(rest.substr(0, path_start));
  const auto path = percent_decoded(rest.substr(path_start));
  if (!host || !path) {
    return std::nullopt;
  }
  return platform::file_url_path(*host, *path);
}

std::string hint_for(FailureCause cause, const HttpRequest& request, const std::string& reason = {})
{
  FailureFacts facts;
  facts.cause = cause;
  facts.url = request.url;
  facts.mirror = request.mirror;
  facts.reason = reason;
  // The 0 stands in for the clock, which failure_hint reads only for a certificate out of date.
  return failure_hint(facts, 0);
}

Unexpected<RequestFailure> unreadable(const HttpRequest& request, const std::string& reason)
{
  return unexpected(RequestFailure{"Cannot read " + display_url(request.url) + ": " + reason,
                                   false,
                                   hint_for(FailureCause::unreadable_file, request, reason)});
}

// Hands the file to the request's callbacks as the HTTP client hands a body: headers first, then
// the pieces (or the whole body), within the body limit.
class FileDelivery
{
public:
  FileDelivery(const HttpRequest& request, HttpResponse& response) : m_request(request), m_response(response)
  {
  }

  Expected<void> headers()
  {
    return m_request.on_headers ? m_request.on_headers(m_response) : Expected<void>();
  }

  Expected<void> take(std::string_view data)
  {
    m_received += data.size();
    if (m_received > m_request.max_body_bytes) {
      m_too_large = true;
      return unexpected("the response body exceeds " + std::to_string(m_request.max_body_bytes) + " bytes");
    }
    if (!m_request.on_piece) {
      m_response.body.append(data);
      return {};
    }
    while (!data.empty()) {
      const auto piece = data.substr(0, HTTP_PIECE_SIZE);
      data.remove_prefix(piece.size());
      if (auto taken = m_request.on_piece(piece); !taken) {
        return taken;
      }
    }
    return {};
  }

  // Whether the body went past the request's bound.
  bool too_large() const { return m_too_large; }

private:
  const HttpRequest& m_request;
  HttpResponse& m_response;
  std::uint64_t m_received = 0;
  bool m_too_large = false;
};

} // namespace

bool is_file_url(std::string_view url)
{
  constexpr std::string_view scheme = "file:";
  // The size is checked first because std::equal reads as many characters of the URL as the scheme
  // has. Capitals match too, as in "FILE:".
  return url.size() >= scheme.size() &&
         std::equal(scheme.begin(), scheme.end(), url.begin(), [](char expected, char actual) {
           return expected == std::tolower(static_cast<unsigned char>(actual));
         });
}

HttpResult file_get(const HttpRequest& request)
{
  const auto path = local_path(request.url);
  if (!path) {
    return unreadable(request, "it names no file of this machine");
  }
  auto file = platform::RegularFileReader::open(*path);
  const std::error_code ec = file ? std::error_code() : file.error();
  HttpResponse response;
  FileDelivery delivery(request, response);
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
    response.status = k_not_found;
    response.headers["content-length"] = "0";
    response.hint = hint_for(FailureCause::missing_file, request);
    if (const auto delivered = delivery.headers(); !delivered) {
      return unexpected(RequestFailure{delivered.error(), false, {}});
    }
    return response;
  }
  if (ec) {
    const bool not_a_file = ec == std::errc::invalid_argument || ec == std::errc::is_a_directory;
    return unreadable(request, not_a_file ? "it is not a regular file" : ec.message());
  }
  response.status = k_ok;
  response.headers["content-length"] = std::to_string(file->size());
  if (!request.on_piece) {
    response.body.reserve(static_cast<std::size_t>(std::min(file->size(), request.max_body_bytes)));
  }
  Expected<void> going = delivery.headers();
  std::string buffer(k_read_size, '\0');
  while (going) {
    // A package in a folder of a slow share is the user's to stop as one from a server is.
    request.cancel.check();
    const auto got = file->read(buffer.data(), buffer.size());
    if (!got) {
      return unreadable(request, got.error().message());
    }
    if (*got == 0) {
      return response;
    }
    going = delivery.take(std::string_view(buffer.data(), *got));
  }
  RequestFailure failure{going.error(), false, {}};
  failure.too_large = delivery.too_large();
  return unexpected(std::move(failure));
}

} // namespace quarzel
