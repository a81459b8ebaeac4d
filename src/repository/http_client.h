#pragma once

#include "authenticity/signature.h"
#include "common/cancellation.h"
#include "common/certificates.h"
#include "platform/errors.h"
#include "platform/expected.h"
#include "repository/failure_hint.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarzel {

// The proxy URL that requests of each scheme go through; an empty one: none for that scheme.
struct Proxies
{
  std::string http;
  std::string https;

  bool operator==(const Proxies&) const = default;
};

struct HttpResponse
{
  long status = 0;
  std::map<std::string, std::string> headers; // names in lower case, values trimmed
  std::string body;                           // whole bodies only (no on_piece)
  std::string hint;                           // for an error status: its likely cause and remedy
};

// The body limits: what the bootstrap holds in memory for a signature or a listing. A package goes
// to a file, bounded by the max_package_size option.
inline constexpr std::uint64_t SIGNATURE_BODY_LIMIT = SIGNATURE_SIZE_LIMIT;
inline constexpr std::uint64_t LISTING_BODY_LIMIT = 64ull << 20;
// A streamed body reaches its caller in pieces of at most HTTP_PIECE_SIZE bytes, which a progress
// bar counts, whatever libcurl receives at once. libcurl receives up to HTTP_RECEIVE_SIZE bytes a
// time: with small receives a listing or a package costs a system call or two per piece.
inline constexpr std::size_t HTTP_PIECE_SIZE = 4096;
inline constexpr std::size_t HTTP_RECEIVE_SIZE = 64 * 1024;

// The time limits. A connection must stand within HTTP_CONNECT_LIMIT; a listing or a signature
// must be complete within LISTING_AND_SIGNATURE_TIME_LIMIT (a package has none: packages can be
// large); any transfer whose average rate stays below STALL_BYTES_PER_SECOND for STALL_TIME is
// abandoned, so that a server or proxy that drips a byte now and then cannot hold a run, or the
// download lock, for ever.
inline constexpr std::chrono::seconds HTTP_CONNECT_LIMIT{30};
// Redirects followed for one request; one more is taken for a loop.
inline constexpr long HTTP_MAX_REDIRECTS = 5;
inline constexpr std::chrono::seconds LISTING_AND_SIGNATURE_TIME_LIMIT{60};
inline constexpr long STALL_BYTES_PER_SECOND = 1024;
inline constexpr std::chrono::seconds STALL_TIME{30};

// Retries (see retry.h). A request that failed in a way that may pass is made HTTP_TRIES times in
// all. Before each retry the client waits a time drawn at random between zero and
// min(RETRY_MAX_DELAY, RETRY_BASE_DELAY * 2^(retries so far)), so that clients that failed
// together do not come back together; a server's Retry-After of at most RETRY_AFTER_LIMIT is
// waited instead, and a longer one ends the request at once.
inline constexpr int HTTP_TRIES = 3;
inline constexpr std::chrono::milliseconds RETRY_BASE_DELAY{1000};
inline constexpr std::chrono::milliseconds RETRY_MAX_DELAY{8000};
inline constexpr std::chrono::seconds RETRY_AFTER_LIMIT{30};

struct HttpRequest
{
  std::string url;
  std::optional<Proxies> proxies;
  // The CA bundle HTTPS servers are verified against alone; nothing for the system's trust store.
  std::optional<std::filesystem::path> ca_bundle;
  // A body beyond this many bytes fails the request like a broken stream.
  std::uint64_t max_body_bytes = LISTING_BODY_LIMIT;
  // The whole request must end within this time; zero for no limit.
  std::chrono::seconds time_limit{0};
  // And by this moment, when set, whatever time_limit leaves.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Abandoned when the average rate stays below `stall_bytes_per_second` for `stall_time`.
  long stall_bytes_per_second = STALL_BYTES_PER_SECOND;
  std::chrono::seconds stall_time = STALL_TIME;
  // Sent besides no_cache_headers, each "Name: value".
  std::vector<std::string> headers;
  // Called once with the final response's status and headers, before its first piece (also for an
  // empty body). A failure it returns aborts the transfer, which then fails like a broken stream
  // with that failure as its description; so does one that on_piece returns.
  std::function<Expected<void>(const HttpResponse&)> on_headers;
  // Streamed bodies: called for every piece of at most 4096 bytes; the body is then not kept.
  std::function<Expected<void>(std::string_view)> on_piece;
  // The mirror base URL (as shown: without credentials) the request goes to, empty for
  // repository_base_url: the hints then point at that mirror and its option.
  std::string mirror;
  // When the user asks to stop, the transfer ends within about a second and http_get throws
  // Cancelled.
  Cancellation cancel{};
};

// What a request gives: the response, of any status, or why there is none.
using HttpResult = Expected<HttpResponse, RequestFailure>;

// Sends one GET with no_cache_headers through the proxies (or the usual proxy variables when
// there are none). A response of any status gives the response; a request that got no response, a
// broken or oversized stream, or an abort from a callback gives the failure. A file URL is read
// from the file system instead (file_get), never through the HTTP client: a redirect never leads
// to a file. Throws Cancelled when the request's cancellation ended it.
HttpResult http_get(const HttpRequest& request);

// Host name and port of a URL (port nothing when the URL names none; both nothing when it cannot
// be parsed).
std::pair<std::optional<std::string>, std::optional<std::string>> url_host_port(const std::string& url);

// Makes one TLS handshake with the server of the https `url`, through the given proxy as a
// request would, without verifying the server and without sending anything over the connection,
// and gives the certificate the server presented; nothing when there was none to read.
std::optional<PresentedCertificate> presented_certificate(const std::string& url,
                                                          const std::optional<Proxies>& proxies);

} // namespace quarzel
