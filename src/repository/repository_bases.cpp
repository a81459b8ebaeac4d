/*
 * Builds the ordered list of base URLs and decides from a response's status whether the next one
 * is worth trying. The text helpers name a base by its position in that list.
 */
#include "repository/repository_bases.h"

#include "common/display_text.h"
#include "common/logging.h"
#include "common/text.h"
#include "repository/retry.h"

namespace quarzel {

namespace {

constexpr long k_first_success = 200;
constexpr long k_last_success = 299;
constexpr long k_not_found = 404;
constexpr long k_first_server_error = 500;
constexpr long k_last_server_error = 599;

} // namespace

std::vector<std::string> repository_base_urls(const Options& options)
{
  std::vector<std::string> bases{options.repository_base_url};
  bases.insert(bases.end(), options.repository_mirror_urls.begin(), options.repository_mirror_urls.end());
  return bases;
}

bool leaves_base(long status, bool package_or_signature)
{
  // A 503 leaves the base for any request, a 404 only for a package or signature.
  return (status >= k_first_server_error && status <= k_last_server_error) ||
         (package_or_signature && status == k_not_found);
}

bool is_success_status(long status)
{
  return status >= k_first_success && status <= k_last_success;
}

bool another_base_may_serve(long status)
{
  // retried_status adds 408 and 429 to what leaves_base covers; a 403 matches neither and is
  // final.
  return status == 0 || retried_status(status) || leaves_base(status, true);
}

std::string mirror_shown(const std::vector<std::string>& bases, std::size_t index)
{
  return index == 0 || index >= bases.size() ? std::string() : display_url(bases[index]);
}

void log_moving_on(const std::vector<std::string>& bases, std::size_t index, const std::string& what)
{
  // Needs a base after `index`: for the last one, at(index + 1) throws std::out_of_range.
  QLOG_INFO("{} failed at {} ({}): trying the mirror {}",
            what,
            display_url(bases.at(index)),
            index == 0 ? "repository_base_url" : "repository_mirror_urls",
            display_url(bases.at(index + 1)));
}

} // namespace quarzel
