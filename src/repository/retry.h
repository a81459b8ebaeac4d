#pragma once

#include "common/cli_output.h"
#include "repository/http_client.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace quarzel {

// How often a request is made, and how the waits between tries pass.
struct RetryPolicy
{
  int tries = HTTP_TRIES;
  // Whether a retry is also told to the user on the error stream (when it is a terminal); false in
  // the background download, whose client runs on that terminal. The log hears of every retry.
  bool tell_user = true;
  // Waits this long; the thread sleeps when unset. Tests pass a clock of their own.
  std::function<void(std::chrono::milliseconds)> wait;
  // A wait drawn at random from zero to the given bound, both included; from a per-process random
  // engine when unset.
  std::function<std::chrono::milliseconds(std::chrono::milliseconds)> draw;
  // No request goes on past this moment and no try is made after it, whatever the requests' own
  // limits leave (a user with a client in hand waits no longer); unset: those limits alone.
  std::optional<std::chrono::steady_clock::time_point> give_up_at;
  // Ends a wait between tries at once, throwing Cancelled, when the user asks to stop.
  Cancellation cancel{};
};

// Whether another try may end better, and why the last one failed.
struct RetryVerdict
{
  bool retry = false;
  // The server's Retry-After, when it named one within RETRY_AFTER_LIMIT.
  std::optional<std::chrono::seconds> retry_after;
  // Short, for the user: "HTTP 503", "connection refused", "timed out"; empty for a success.
  std::string reason;
};

// Logs `line` as a warning and, when the policy tells the user, prints it on the error stream (in
// `color` on a terminal): a hint or a note about a request is for the log alone in the background
// download, whose client runs on that terminal.
void tell_or_log(const RetryPolicy& policy,
                 const std::string& line,
                 std::optional<Color> color = std::nullopt);

// Whether an answer with this status is worth another try (408, 429, 500, 502, 503, 504).
bool retried_status(long status);

// The one place where failures are sorted. Retried: a connection refused or broken (in the TLS
// handshake too: only a certificate or protocol failure counts as a TLS failure), a time-out or
// the stall limit, and the statuses 408, 429, 500, 502, 503 and 504 (unless their Retry-After asks
// for more than RETRY_AFTER_LIMIT). Everything else, a TLS failure and the other statuses among
// them, is final.
RetryVerdict retry_verdict(const HttpResult& result);

// The Retry-After of a response in its seconds form (seconds::max() for a number too large to
// hold); nothing when absent or in another form.
std::optional<std::chrono::seconds> retry_after(const HttpResponse& response);

// The bound of the random wait before try `next` (2 for the first retry).
std::chrono::milliseconds backoff_bound(int next);

// Runs `attempt` with the try's number (from 1) until its result is not worth another try or the
// policy's tries are spent, and returns the last result. Between tries it logs a warning, tells
// the user (see RetryPolicy::tell_user) which request failed and when the next try comes, and waits.
// A failed try after which `progressed` (when given) says true got further than the one before
// (a transfer that continues where it broke off): it spends no try, and the count starts again,
// so the policy's tries are those in a row that got nowhere.
HttpResult with_retries(const std::string& url,
                        const RetryPolicy& policy,
                        const std::function<HttpResult(int try_number)>& attempt,
                        const std::function<bool()>& progressed = {});

// http_get under `policy`, each try ending by the policy's give_up_at at the latest, its waits
// ended by the request's cancellation too.
HttpResult http_get_retrying(const HttpRequest& request, const RetryPolicy& policy);

// Whether `failure` is a request of http_get_retrying running out of the time the policy's
// give_up_at left it: the caller chose that moment, and says so itself.
bool cut_off_at_give_up(const RequestFailure& failure, const RetryPolicy& policy);

} // namespace quarzel
