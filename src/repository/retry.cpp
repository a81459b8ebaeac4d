#include "repository/retry.h"

#include "common/cli_output.h"
#include "common/display_text.h"
#include "common/logging.h"
#include "platform/terminal.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <random>

namespace quarzel {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The reason a transfer that got no response may pass on another try; nothing when it will not.
std::optional<std::string> passing_failure(const RequestFailure& failure)
{
  // A proxy that refused the tunnel answered with a status of its own, which decides.
  if (failure.proxy_status >= 400) {
    return retried_status(failure.proxy_status)
               ? std::optional<std::string>("proxy answered HTTP " + std::to_string(failure.proxy_status))
               : std::nullopt;
  }
  if (failure.tls) {
    return std::nullopt;
  }
  switch (failure.code) {
  case CURLE_COULDNT_CONNECT:
    return "connection refused";
  case CURLE_OPERATION_TIMEDOUT:
    // The stall limit and the time limits end a transfer with the same code.
    return failure.description.find("too slow") != std::string::npos ? "stalled" : "timed out";
  // Not a TLS failure (see above): the connection broke under the handshake.
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_PARTIAL_FILE:
  case CURLE_GOT_NOTHING:
  case CURLE_SEND_ERROR:
  case CURLE_RECV_ERROR:
  case CURLE_HTTP2:
  case CURLE_HTTP2_STREAM:
    return "connection broken";
  default:
    return std::nullopt;
  }
}

// The wait a Retry-After asked for, as the server wrote it when it is too large to hold.
std::string shown_delay(const HttpResponse& response, seconds delay)
{
  if (delay != seconds::max()) {
    return std::to_string(delay.count());
  }
  const std::string& digits = response.headers.at("retry-after");
  return digits.substr(std::min(digits.find_first_not_of('0'), digits.size() - 1));
}

RetryVerdict status_verdict(const HttpResponse& response)
{
  RetryVerdict verdict;
  if (!retried_status(response.status)) {
    return verdict;
  }
  verdict.reason = "HTTP " + std::to_string(response.status);
  verdict.retry_after = retry_after(response);
  verdict.retry = !verdict.retry_after || *verdict.retry_after <= RETRY_AFTER_LIMIT;
  if (!verdict.retry) {
    verdict.reason +=
        fmt::format(", which asks for a wait of {} s", shown_delay(response, *verdict.retry_after));
    verdict.retry_after.reset();
  }
  return verdict;
}

// Draws evenly from 0 to the bound, both included, so a retry may follow at once.
milliseconds random_wait(milliseconds bound)
{
  // Seeded once per process: bootstraps that failed together draw apart.
  static std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<milliseconds::rep> pick(0, bound.count());
  return milliseconds(pick(engine));
}

// Whole seconds for the user, rounded up: the next try comes no later than said.
long long shown_seconds(milliseconds wait)
{
  // 1500 ms becomes 2499 / 1000 = 2 s, and exactly 1000 ms stays 1 s.
  return (wait.count() + 999) / 1000;
}

void announce_retry(const std::string& line, const RetryPolicy& policy)
{
  QLOG_WARNING("{}", line);
  if (policy.tell_user && platform::is_terminal(platform::Stream::error)) {
    // A note, not a failure: the request goes on.
    cli_output(line, true, Color::yellow);
  }
}

} // namespace

void tell_or_log(const RetryPolicy& policy, const std::string& line, std::optional<Color> color)
{
  QLOG_WARNING("{}", line);
  if (policy.tell_user) {
    cli_output(line, true, color);
  }
}

bool retried_status(long status)
{
  switch (status) {
  case 408:
  case 429:
  case 500:
  case 502:
  case 503:
  case 504:
    return true;
  default:
    return false;
  }
}

std::optional<seconds> retry_after(const HttpResponse& response)
{
  const auto header = response.headers.find("retry-after");
  if (header == response.headers.end()) {
    return std::nullopt;
  }
  const std::string& text = header->second;
  seconds::rep value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  // A number of seconds too large to hold is still a number of seconds: longer than any wait.
  if (ec == std::errc::result_out_of_range && text.front() != '-') {
    return seconds::max();
  }
  if (ec != std::errc() || value < 0) {
    return std::nullopt;
  }
  return seconds(value);
}

RetryVerdict retry_verdict(const HttpResult& result)
{
  if (result) {
    return status_verdict(*result);
  }
  RetryVerdict verdict;
  if (auto reason = passing_failure(result.error())) {
    verdict.retry = true;
    verdict.reason = std::move(*reason);
  }
  return verdict;
}

// `next` is the number of the coming try, so the first retry is 2 and gets the base delay
// undoubled; try 3 gets twice that and try 4 four times, unless the limit is reached first.
milliseconds backoff_bound(int next)
{
  // The bound doubles with each retry, up to the limit.
  milliseconds bound = RETRY_BASE_DELAY;
  for (int retry = 2; retry < next && bound < RETRY_MAX_DELAY; ++retry) {
    bound *= 2;
  }
  return std::min(bound, RETRY_MAX_DELAY);
}

HttpResult with_retries(const std::string& url,
                        const RetryPolicy& policy,
                        const std::function<HttpResult(int try_number)>& attempt,
                        const std::function<bool()>& progressed)
{
  // Tries that failed one after another without getting further: these are what the policy counts.
  int fruitless = 0;
  for (int number = 1;; ++number) {
    HttpResult result = attempt(number);
    const RetryVerdict verdict = retry_verdict(result);
    if (!verdict.retry) {
      if (!verdict.reason.empty()) {
        QLOG_INFO("Request for {} failed ({}): not retrying", display_url(url), verdict.reason);
      }
      return result;
    }
    const bool got_further = progressed && progressed();
    fruitless = got_further ? 0 : fruitless + 1;
    const bool out_of_time = policy.give_up_at && std::chrono::steady_clock::now() >= *policy.give_up_at;
    if (fruitless >= policy.tries || out_of_time) {
      if (policy.tries > 1) {
        QLOG_WARNING(
            "Request for {} failed ({}): giving up after {} tries", display_url(url), verdict.reason, number);
      }
      return result;
    }
    // The waits grow with the tries that got nowhere: after one that got further they start anew.
    const milliseconds bound = backoff_bound(fruitless + 1);
    const milliseconds wait = verdict.retry_after ? milliseconds(*verdict.retry_after)
                              : policy.draw       ? policy.draw(bound)
                                                  : random_wait(bound);
    // The last try this request may come to, unless another one gets further.
    const int last = number + policy.tries - fruitless;
    announce_retry(fmt::format("Request for {} failed ({}): retrying in {} s (try {} of {})",
                               display_url(url),
                               verdict.reason,
                               shown_seconds(wait),
                               number + 1,
                               last),
                   policy);
    if (policy.wait) {
      policy.wait(wait);
    } else {
      policy.cancel.sleep_for(wait);
    }
  }
}

bool cut_off_at_give_up(const RequestFailure& failure, const RetryPolicy& policy)
{
  return policy.give_up_at && failure.code == CURLE_OPERATION_TIMEDOUT;
}

HttpResult http_get_retrying(const HttpRequest& request, const RetryPolicy& policy)
{
  RetryPolicy heeding = policy;
  heeding.cancel = request.cancel;
  if (!policy.give_up_at) {
    return with_retries(request.url, heeding, [&request](int) { return http_get(request); });
  }
  HttpRequest bounded = request;
  bounded.deadline = bounded.deadline ? std::min(*bounded.deadline, *policy.give_up_at) : *policy.give_up_at;
  return with_retries(bounded.url, heeding, [&bounded](int) { return http_get(bounded); });
}

} // namespace quarzel
