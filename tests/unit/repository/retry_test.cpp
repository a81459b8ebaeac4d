#include "repository/retry.h"

#include "support/log_capture.h"
#include "support/retry_waits.h"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

namespace quarzel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

HttpResponse answer(long status, std::optional<std::string> retry_after_value = std::nullopt)
{
  HttpResponse response;
  response.status = status;
  if (retry_after_value) {
    response.headers["retry-after"] = *retry_after_value;
  }
  return response;
}

Unexpected<RequestFailure>
failed(CURLcode code, std::string description = "", bool tls = false, long proxy_status = 0)
{
  RequestFailure failure;
  failure.code = static_cast<int>(code);
  failure.description = std::move(description);
  failure.tls = tls;
  failure.proxy_status = proxy_status;
  return unexpected(std::move(failure));
}

struct VerdictCase
{
  const char* name;
  HttpResult result;
  bool retry;
  std::string reason;
  std::optional<seconds> retry_after;
};

TEST(RetryVerdict, SortsEveryFailureInOnePlace)
{
  const std::vector<VerdictCase> cases{
      {"success", answer(200), false, "", std::nullopt},
      {"the rest of a file", answer(206), false, "", std::nullopt},
      {"401", answer(401), false, "", std::nullopt},
      {"403", answer(403), false, "", std::nullopt},
      {"404", answer(404), false, "", std::nullopt},
      {"407", answer(407), false, "", std::nullopt},
      {"501", answer(501), false, "", std::nullopt},
      {"408", answer(408), true, "HTTP 408", std::nullopt},
      {"429", answer(429), true, "HTTP 429", std::nullopt},
      {"500", answer(500), true, "HTTP 500", std::nullopt},
      {"502", answer(502), true, "HTTP 502", std::nullopt},
      {"503", answer(503), true, "HTTP 503", std::nullopt},
      {"504", answer(504), true, "HTTP 504", std::nullopt},
      {"Retry-After 1", answer(503, "1"), true, "HTTP 503", seconds(1)},
      {"Retry-After at the limit", answer(429, "30"), true, "HTTP 429", seconds(30)},
      {"Retry-After past the limit",
       answer(503, "31"),
       false,
       "HTTP 503, which asks for a wait of 31 s",
       std::nullopt},
      {"Retry-After too large to hold",
       answer(503, "99999999999999999999999"),
       false,
       "HTTP 503, which asks for a wait of 99999999999999999999999 s",
       std::nullopt},
      {"Retry-After -0", answer(503, "-0"), true, "HTTP 503", seconds(0)},
      {"Retry-After too small to hold",
       answer(503, "-99999999999999999999999"),
       true,
       "HTTP 503",
       std::nullopt},
      {"Retry-After as a date", answer(503, "Wed, 21 Oct 2015 07:28:00 GMT"), true, "HTTP 503", std::nullopt},
      {"Retry-After that is no number", answer(503, "-1"), true, "HTTP 503", std::nullopt},
      {"connection refused", failed(CURLE_COULDNT_CONNECT), true, "connection refused", std::nullopt},
      {"time-out",
       failed(CURLE_OPERATION_TIMEDOUT, "Operation timed out after 60000 milliseconds"),
       true,
       "timed out",
       std::nullopt},
      {"stall limit",
       failed(CURLE_OPERATION_TIMEDOUT,
              "Operation too slow. Less than 1024 bytes/sec transferred the last 30 seconds"),
       true,
       "stalled",
       std::nullopt},
      {"connection closed early", failed(CURLE_PARTIAL_FILE), true, "connection broken", std::nullopt},
      {"connection reset", failed(CURLE_RECV_ERROR), true, "connection broken", std::nullopt},
      {"nothing answered", failed(CURLE_GOT_NOTHING), true, "connection broken", std::nullopt},
      {"connection broken in the handshake",
       failed(CURLE_SSL_CONNECT_ERROR, "Recv failure: Connection reset by peer (curl error 35)"),
       true,
       "connection broken",
       std::nullopt},
      {"host not found", failed(CURLE_COULDNT_RESOLVE_HOST), false, "", std::nullopt},
      {"certificate not trusted", failed(CURLE_PEER_FAILED_VERIFICATION, "", true), false, "", std::nullopt},
      {"handshake failed", failed(CURLE_SSL_CONNECT_ERROR, "", true), false, "", std::nullopt},
      {"ended by the bootstrap (a limit, a file that cannot be written)",
       failed(CURLE_OK),
       false,
       "",
       std::nullopt},
      {"proxy wants credentials", failed(CURLE_RECV_ERROR, "", false, 407), false, "", std::nullopt},
      {"proxy in trouble",
       failed(CURLE_RECV_ERROR, "", false, 503),
       true,
       "proxy answered HTTP 503",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RetryVerdict verdict = retry_verdict(c.result);
    EXPECT_EQ(verdict.retry, c.retry);
    EXPECT_EQ(verdict.reason, c.reason);
    EXPECT_EQ(verdict.retry_after, c.retry_after);
  }
}

TEST(RetryBackoff, DoublesFromOneSecondUpToEight)
{
  EXPECT_EQ(backoff_bound(2), milliseconds(1000));
  EXPECT_EQ(backoff_bound(3), milliseconds(2000));
  EXPECT_EQ(backoff_bound(4), milliseconds(4000));
  EXPECT_EQ(backoff_bound(5), milliseconds(8000));
  EXPECT_EQ(backoff_bound(40), milliseconds(8000));
}

struct RunCase
{
  const char* name;
  std::vector<HttpResult> answers; // one for each try, in order
  int tries;
  std::size_t attempts;
  std::vector<milliseconds> waits;
  long final_status; // 0: the last result is a failure
};

TEST(WithRetries, TriesAgainOnlyWhatMayPassAndWithinTheTries)
{
  const std::vector<RunCase> cases{
      {"always 503",
       {answer(503), answer(503), answer(503), answer(200)},
       3,
       3,
       {milliseconds(1000), milliseconds(2000)},
       503},
      {"503 with Retry-After, then success",
       {answer(503, "1"), answer(200)},
       3,
       2,
       {milliseconds(1000)},
       200},
      {"refused, then success",
       {failed(CURLE_COULDNT_CONNECT), answer(200)},
       3,
       2,
       {milliseconds(1000)},
       200},
      {"refused every time",
       {failed(CURLE_COULDNT_CONNECT), failed(CURLE_COULDNT_CONNECT), failed(CURLE_COULDNT_CONNECT)},
       3,
       3,
       {milliseconds(1000), milliseconds(2000)},
       0},
      {"404", {answer(404), answer(200)}, 3, 1, {}, 404},
      {"TLS failure", {failed(CURLE_PEER_FAILED_VERIFICATION, "", true), answer(200)}, 3, 1, {}, 0},
      {"Retry-After beyond the limit", {answer(503, "120"), answer(200)}, 3, 1, {}, 503},
      {"one try only", {answer(503), answer(200)}, 1, 1, {}, 503},
      {"success at once", {answer(200)}, 3, 1, {}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::RetryWaits waits;
    std::deque<HttpResult> answers(c.answers.begin(), c.answers.end());
    std::vector<int> numbers;
    const HttpResult result =
        with_retries("http://user:secret@127.0.0.1/x", waits.policy(c.tries), [&](int number) {
          numbers.push_back(number);
          HttpResult next = answers.front();
          answers.pop_front();
          return next;
        });
    EXPECT_EQ(numbers.size(), c.attempts);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      EXPECT_EQ(numbers[i], static_cast<int>(i) + 1);
    }
    EXPECT_EQ(waits.waits(), c.waits);
    if (c.final_status == 0) {
      EXPECT_FALSE(result.has_value());
    } else {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result.value().status, c.final_status);
    }
  }
}

TEST(WithRetries, LogsEveryRetryWithoutTheCredentials)
{
  test::LogCapture log;
  test::RetryWaits waits;
  RetryPolicy policy = waits.policy();
  policy.draw = [](milliseconds) { return milliseconds(400); };
  int calls = 0;
  with_retries("http://user:secret@127.0.0.1/x", policy, [&](int) -> HttpResult {
    return ++calls < 3 ? answer(502) : answer(200);
  });
  // Rounded up: the next try comes no later than said.
  EXPECT_THAT(
      log.messages(),
      ElementsAre("Request for http://***@127.0.0.1/x failed (HTTP 502): retrying in 1 s (try 2 of 3)",
                  "Request for http://***@127.0.0.1/x failed (HTTP 502): retrying in 1 s (try 3 of 3)"));
  EXPECT_EQ(log.lines().front().level, "warning");
}

// The wait before a retry, up to a server's 30 s, is the user's to cut short.
TEST(WithRetries, ACancelledWaitEndsTheRequestAtOnce)
{
  std::atomic<bool> interrupted{false};
  RetryPolicy policy;
  policy.tell_user = false;
  policy.draw = [](milliseconds) { return milliseconds(60000); };
  policy.cancel = Cancellation(interrupted);
  int calls = 0;
  std::thread user([&] {
    std::this_thread::sleep_for(milliseconds(100));
    interrupted = true;
  });
  EXPECT_THROW(
      with_retries("http://127.0.0.1/x", policy, [&](int) -> HttpResult { return ++calls, answer(503); }),
      Cancelled);
  user.join();
  EXPECT_EQ(calls, 1);
}

TEST(WithRetries, DrawsEachWaitBetweenZeroAndItsBound)
{
  std::vector<milliseconds> waits;
  RetryPolicy policy;
  policy.tries = 40;
  policy.tell_user = false;
  policy.wait = [&](milliseconds wait) { waits.push_back(wait); };
  with_retries("http://127.0.0.1/x", policy, [](int) -> HttpResult { return answer(503); });
  ASSERT_EQ(waits.size(), 39u);
  bool varied = false;
  for (std::size_t i = 0; i < waits.size(); ++i) {
    EXPECT_GE(waits[i], milliseconds(0));
    EXPECT_LE(waits[i], backoff_bound(static_cast<int>(i) + 2));
    varied = varied || waits[i] != waits.front();
  }
  EXPECT_TRUE(varied);
}

// Past the policy's give_up_at no try is made, however many the policy has left.
TEST(WithRetries, NoTryAfterTheMomentToGiveUp)
{
  test::RetryWaits waits;
  RetryPolicy policy = waits.policy();
  policy.give_up_at = std::chrono::steady_clock::now();
  int tries = 0;
  const HttpResult result = with_retries("http://127.0.0.1/x", policy, [&](int) -> HttpResult {
    ++tries;
    return failed(CURLE_OPERATION_TIMEDOUT);
  });
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(tries, 1);
  EXPECT_THAT(waits.waits(), IsEmpty());
}

TEST(WithRetries, TriesThatGetFurtherSpendNoTry)
{
  // Whether each broken try got further: two that did, then none; the count starts after the last
  // that did, and the waits start again from their first bound.
  test::LogCapture log;
  test::RetryWaits waits;
  RetryPolicy policy = waits.policy();
  policy.draw = [](milliseconds bound) { return bound; };
  const std::vector<bool> further{true, true, false, false, false, true};
  std::size_t tries = 0;
  const HttpResult result = with_retries(
      "http://127.0.0.1/x",
      policy,
      [&](int number) -> HttpResult {
        EXPECT_EQ(number, static_cast<int>(++tries));
        return failed(CURLE_PARTIAL_FILE);
      },
      [&] { return further.at(tries - 1); });
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(tries, 5u);
  EXPECT_EQ(waits.waits(),
            (std::vector<milliseconds>{
                milliseconds(1000), milliseconds(1000), milliseconds(1000), milliseconds(2000)}));
  EXPECT_THAT(
      log.messages(),
      ElementsAre("Request for http://127.0.0.1/x failed (connection broken): retrying in 1 s (try 2 of 4)",
                  "Request for http://127.0.0.1/x failed (connection broken): retrying in 1 s (try 3 of 5)",
                  "Request for http://127.0.0.1/x failed (connection broken): retrying in 1 s (try 4 of 5)",
                  "Request for http://127.0.0.1/x failed (connection broken): retrying in 2 s (try 5 of 5)",
                  "Request for http://127.0.0.1/x failed (connection broken): giving up after 5 tries"));
}

} // namespace
} // namespace quarzel
