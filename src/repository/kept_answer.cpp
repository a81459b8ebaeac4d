/*
 * Lets a repository answer serve again in later runs, from a copy in the download directory.
 * Constructing the object loads the copy; a caller first tries to use it unasked while it is
 * fresh, then sends its validators with the request and turns a 304 back into the kept body. A
 * full answer ends in a new copy or in the old one being removed. An unset directory switches off
 * loading and writing alike, and an unset copy makes the reading side decline.
 */
#include "repository/kept_answer.h"

#include "common/display_text.h"
#include "common/logging.h"
#include "common/text.h"
#include "platform/system_info.h"
#include "repository/file_transfer.h"
#include "repository/repository_bases.h"

#include <algorithm>
#include <charconv>

namespace quarzel {

namespace {

std::string header_of(const HttpResponse& response, const char* name)
{
  const auto found = response.headers.find(name);
  return found == response.headers.end() ? std::string() : found->second;
}

// Whether a Cache-Control value names the directive `name` (without a value).
bool has_directive(std::string_view cache_control, std::string_view name)
{
  // Items are compared whole, so `no-cache="x"` does not count as `no-cache`. Only the item is
  // lowered: `name` must be given in lower case.
  while (!cache_control.empty()) {
    const auto comma = cache_control.find(',');
    const std::string_view item = trim_blanks(cache_control.substr(0, comma));
    if (to_lower(item) == name) {
      return true;
    }
    cache_control = comma == std::string_view::npos ? std::string_view() : cache_control.substr(comma + 1);
  }
  return false;
}

// A validator that cannot go back to the server is none.
std::string sendable(std::string value)
{
  return fits_a_header(value) ? value : std::string();
}

} // namespace

std::int64_t fresh_seconds(std::string_view cache_control)
{
  // These two win wherever they stand: "max-age=600, no-cache" gives 0.
  if (has_directive(cache_control, "no-cache") || has_directive(cache_control, "no-store")) {
    return 0;
  }
  std::string_view rest = cache_control;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view item = trim_blanks(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    constexpr std::string_view directive = "max-age=";
    // A bare "max-age=" is passed over and the search goes on, while the first item that has a
    // value decides the result, even when that value is malformed.
    if (item.size() <= directive.size() || to_lower(item.substr(0, directive.size())) != directive) {
      continue;
    }
    std::string_view digits = item.substr(directive.size());
    if (digits.size() >= 2 && digits.front() == '"' && digits.back() == '"') {
      digits = digits.substr(1, digits.size() - 2);
    }
    std::uint64_t seconds = 0;
    // Reading must use up every character, so "60s" and "-5" give 0. For a number that overflows,
    // from_chars still moves `end` past all its digits but leaves `seconds` at 0, which is why
    // `ec` needs its own check after this one.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    if (digits.empty() || end != digits.data() + digits.size()) {
      return 0;
    }
    // A number too large to read is a long time all the same.
    if (ec == std::errc::result_out_of_range) {
      return KEPT_MAX_AGE_LIMIT;
    }
    // The minimum is taken unsigned, before the cast, so a huge value cannot turn negative:
    // 31536000 becomes 86400.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(seconds, KEPT_MAX_AGE_LIMIT));
  }
  return 0;
}

// Wall clock, not a steady one, because the times are compared across runs; an age can therefore
// come out negative.
std::int64_t kept_clock_now()
{
  return static_cast<std::int64_t>(platform::wall_clock_now());
}

KeptAnswer::KeptAnswer(const RepositoryAccess& access,
                       std::string_view kind,
                       const std::string& url,
                       std::size_t max_size)
{
  std::error_code ec;
  // The `error_code` overload turns a failed directory check into "keeps nothing" instead of an
  // exception.
  if (!access.kept || is_file_url(url) || !std::filesystem::is_directory(access.kept->dir, ec)) {
    return;
  }
  m_dir = access.kept->dir;
  m_name = kept_response_name(kind, url);
  m_shown_url = display_url(url);
  m_spaced = access.kept->spaced;
  m_copy = read_kept_response(*m_dir, m_name, m_shown_url, max_size);
}

// A copy confirmed at 1000 with a max-age of 600 serves at 1599 and no longer at 1600. The pointer
// leads into the loaded copy and dangles after forget().
const std::string* KeptAnswer::fresh_body(std::int64_t now) const
{
  if (!m_copy || !m_spaced) {
    return nullptr;
  }
  const KeptRecord& record = m_copy->record;
  const std::int64_t age = now - record.confirmed_at;
  if (age < 0 || age >= std::min(record.max_age, KEPT_MAX_AGE_LIMIT)) {
    return nullptr;
  }
  QLOG_DEBUG("Taking the copy of {} kept {} s ago: the server called it fresh for {} s",
             ShownUrl{m_shown_url},
             age,
             record.max_age);
  return &m_copy->body;
}

void KeptAnswer::ask_with_validators(HttpRequest& request) const
{
  if (!m_copy) {
    return;
  }
  if (!m_copy->record.etag.empty()) {
    request.headers.push_back("If-None-Match: " + m_copy->record.etag);
  }
  if (!m_copy->record.last_modified.empty()) {
    request.headers.push_back("If-Modified-Since: " + m_copy->record.last_modified);
  }
}

// Without a kept validator a 304 cannot be an answer to this copy, so it is left alone. If
// renewing the record fails, the body still serves this run.
bool KeptAnswer::take_not_modified(HttpResponse& response, std::int64_t now)
{
  if (!m_copy || response.status != 304 ||
      (m_copy->record.etag.empty() && m_copy->record.last_modified.empty())) {
    return false;
  }
  QLOG_DEBUG("{} has not changed since it was kept (HTTP 304)", ShownUrl{m_shown_url});
  KeptRecord& record = m_copy->record;
  record.confirmed_at = now;
  // What a 304 says of the response replaces what was kept; what it leaves out stays.
  if (const std::string etag = sendable(header_of(response, "etag")); !etag.empty()) {
    record.etag = etag;
  }
  if (const std::string modified = sendable(header_of(response, "last-modified")); !modified.empty()) {
    record.last_modified = modified;
  }
  // Looked up directly, since header_of would make a missing header look empty and reset the kept
  // max-age to 0.
  if (const auto control = response.headers.find("cache-control"); control != response.headers.end()) {
    record.max_age = fresh_seconds(control->second);
  }
  if (const auto renewed = keep_record(*m_dir, m_name, record); !renewed) {
    QLOG_WARNING("The record of the kept copy cannot be renewed: {}", ShownText{renewed.error()});
  }
  response.status = 200;
  response.body = m_copy->body;
  return true;
}

// Writes to the directory only: the copy loaded at construction stays what this object serves. An
// unsuccessful status leaves an earlier copy in place, whereas no-store removes it.
void KeptAnswer::keep(const HttpResponse& response, std::int64_t now)
{
  if (!m_dir || !is_success_status(response.status)) {
    return;
  }
  const std::string control = header_of(response, "cache-control");
  if (has_directive(control, "no-store")) {
    forget();
    return;
  }
  KeptResponse kept{{m_shown_url,
                     sendable(header_of(response, "etag")),
                     sendable(header_of(response, "last-modified")),
                     now,
                     fresh_seconds(control),
                     0,
                     ""},
                    response.body};
  if (kept.record.etag.empty() && kept.record.last_modified.empty() && kept.record.max_age == 0) {
    // Nothing to ask with and nothing to space the checks by: a copy would never serve.
    forget();
    return;
  }
  if (const auto written = keep_response(*m_dir, m_name, std::move(kept)); !written) {
    QLOG_WARNING("A copy of {} cannot be kept: {}", ShownUrl{m_shown_url}, ShownText{written.error()});
  }
}

// With no validators and a max-age of 0, such a copy is never fresh and adds nothing to a request;
// it is reached through body() alone.
void KeptAnswer::keep_beside(const std::string& body, std::int64_t now)
{
  if (!m_dir) {
    return;
  }
  if (const auto written = keep_response(*m_dir, m_name, {{m_shown_url, "", "", now, 0, 0, ""}, body});
      !written) {
    QLOG_WARNING("A copy of {} cannot be kept: {}", ShownUrl{m_shown_url}, ShownText{written.error()});
  }
}

void KeptAnswer::forget()
{
  if (!m_dir) {
    return;
  }
  // Dropped before the removal, so that this object stops serving the copy even when the removal
  // fails.
  m_copy.reset();
  if (const auto removed = forget_kept_response(*m_dir, m_name); !removed) {
    QLOG_WARNING("A kept copy that no longer serves cannot be removed: {}", ShownText{removed.error()});
  }
}

} // namespace quarzel
