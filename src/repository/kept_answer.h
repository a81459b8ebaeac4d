#pragma once

#include "repository/http_client.h"
#include "repository/repository_access.h"
#include "store/kept_responses.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarzel {

// The longest a server's max-age spaces the checks of a base: past a day it is asked again, so
// that a repository that names a year still sees its users once a day.
inline constexpr std::int64_t KEPT_MAX_AGE_LIMIT = 24 * 60 * 60;

// The seconds a Cache-Control value calls a response fresh (its max-age, at most
// KEPT_MAX_AGE_LIMIT); 0 when it says nothing of it, says no-cache, or is not read.
std::int64_t fresh_seconds(std::string_view cache_control);

// One answer of a base (its listing, its release manifest) as the access keeps it between runs:
// the copy of the last success, if any, with which the next request asks whether it changed. Does
// nothing when the access keeps nothing, the download directory is missing, or the URL is a file.
class KeptAnswer
{
public:
  // Keeps nothing.
  KeptAnswer() = default;
  KeptAnswer(const RepositoryAccess& access,
             std::string_view kind,
             const std::string& url,
             std::size_t max_size);

  // Whether answers are kept at all.
  bool keeps() const { return m_dir.has_value(); }

  bool has_copy() const { return m_copy.has_value(); }
  // The kept body when the access spaces checks and the server called it fresh until after `now`
  // (seconds since the epoch); a confirmation time ahead of the clock counts as stale.
  const std::string* fresh_body(std::int64_t now) const;
  // The body kept, when there is one.
  const std::string* body() const { return m_copy ? &m_copy->body : nullptr; }

  // Adds the kept copy's validators to the request (none kept: nothing added).
  void ask_with_validators(HttpRequest& request) const;
  // A 304 to those validators becomes the kept body, as a 200, and its record is renewed: true.
  // Any other answer is left as it is: false.
  bool take_not_modified(HttpResponse& response, std::int64_t now);
  // Keeps a successful answer that served (a listing that read, a manifest that verified), unless
  // its Cache-Control says no-store. An answer of any other status is never kept.
  void keep(const HttpResponse& response, std::int64_t now);
  // Keeps `body` as it is, with no validators of its own: what serves only beside another kept
  // answer (a manifest's signature, taken again whenever its manifest is).
  void keep_beside(const std::string& body, std::int64_t now);
  // Drops the copy: it did not serve (a body that does not read, a manifest that does not verify).
  void forget();

private:
  std::optional<std::filesystem::path> m_dir;
  std::string m_name;
  std::string m_shown_url;
  std::optional<KeptResponse> m_copy;
  bool m_spaced = false;
};

// Seconds since the epoch, for the records of kept answers.
std::int64_t kept_clock_now();

} // namespace quarzel
