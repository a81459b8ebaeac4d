/*
 * Sends real HTTP requests through http_get to small server and proxy processes started for a
 * test, and checks how the client handles headers, streaming, limits, time-outs, cancellation,
 * redirects and proxies. The fixtures keep the served file and the proxy's record in a temporary
 * folder, and the processes are given those paths. A received answer of any status is a value; a
 * failed transfer is an error with a description and flags; a cancelled one leaves http_get as an
 * exception.
 */
#include "repository/http_client.h"

#include "common/constants.h"
#include "launcher/proxies.h"
#include "repository/repository_fixture.h"
#include "support/files.h"
#include "support/peer_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include <atomic>
#include <nlohmann/json.hpp>

#include <chrono>

namespace fs = std::filesystem;

namespace quarzel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The reference points into result, so for a temporary it holds only until the end of the full
// expression; callers that need the response longer copy it into a variable. A failure throws,
// which fails the running test with the description.
const HttpResponse& response_of(const HttpResult& result)
{
  if (!result) {
    throw std::runtime_error("request failed: " + result.error().description);
  }
  return result.value();
}

HttpRequest request_for(const std::string& url, const std::optional<Proxies>& proxies = std::nullopt)
{
  HttpRequest request;
  request.url = url;
  // Left empty, the proxy variables of the environment decide, as the WithoutProxies test shows.
  request.proxies = proxies;
  return request;
}

class HttpClient : public test::TempDirTest
{
protected:
  void SetUp() override
  {
    TempDirTest::SetUp();
    test::put_file(site() / "file.bin", m_content);
  }
  fs::path site() const { return tmp() / "site"; }
  const std::string& content() const { return m_content; }
  // Serves the site, announcing each body's length or not.
  test::PeerProcess serve_site(bool announced = true) const
  {
    std::vector<std::string> args{"--directory", site().string()};
    if (!announced) {
      args.push_back("--omit-content-length");
    }
    return test::PeerProcess("static_server", args, tmp());
  }

private:
  // The length is repeated as the literal 100000 in the content-length check, so both change
  // together.
  std::string m_content = test::noise(100000, 42);
};

TEST_F(HttpClient, SendsNoCacheHeadersAndItsUserAgent)
{
  test::PeerProcess server = serve_site();
  // The server answers /_headers with the request's own headers as a JSON object, which shows what
  // really went over the wire.
  const auto headers =
      nlohmann::json::parse(response_of(http_get(request_for(server.url() + "/_headers"))).body);
  EXPECT_EQ(headers.at("Cache-Control"), "no-cache");
  EXPECT_EQ(headers.at("Pragma"), "no-cache");
  EXPECT_EQ(headers.at("User-Agent"), "quarzel-bootstrap/" + BOOTSTRAP_FULL_VERSION());
}

TEST_F(HttpClient, AnyStatusIsAResponseWithItsBodyAndHeaders)
{
  test::PeerProcess server = serve_site();
  const auto found = response_of(http_get(request_for(server.url() + "/file.bin")));
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(found.body, content());
  EXPECT_EQ(found.headers.at("content-length"), "100000");
  const auto missing = response_of(http_get(request_for(server.url() + "/missing")));
  EXPECT_EQ(missing.status, 404);
  EXPECT_THAT(missing.body, HasSubstr("404"));
}

TEST_F(HttpClient, StreamsTheBodyInPiecesOfAtMost4096Bytes)
{
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "with Content-Length" : "without Content-Length");
    test::PeerProcess server = serve_site(announced);
    std::string received;
    std::size_t largest = 0;
    int headers_seen = 0;
    HttpRequest request = request_for(server.url() + "/file.bin");
    request.on_headers = [&](const HttpResponse& response) -> Expected<void> {
      ++headers_seen;
      EXPECT_TRUE(received.empty());
      EXPECT_EQ(response.headers.count("content-length"), announced ? 1u : 0u);
      return {};
    };
    request.on_piece = [&](std::string_view piece) -> Expected<void> {
      largest = std::max(largest, piece.size());
      received.append(piece);
      return {};
    };
    const auto response = response_of(http_get(request));
    EXPECT_EQ(headers_seen, 1);
    EXPECT_EQ(received, content());
    // An upper bound alone, since the network may deliver shorter pieces.
    EXPECT_LE(largest, HTTP_PIECE_SIZE);
    EXPECT_TRUE(response.body.empty());
  }
}

TEST_F(HttpClient, BodiesBeyondTheLimitFailLikeABrokenStream)
{
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "with Content-Length" : "without Content-Length");
    test::PeerProcess server = serve_site(announced);
    HttpRequest request = request_for(server.url() + "/file.bin");
    // One byte too few. With Content-Length the excess can be known before the body comes, without
    // it only by counting; both must set the same flag.
    request.max_body_bytes = content().size() - 1;
    const auto too_large = http_get(request);
    ASSERT_FALSE(too_large.has_value());
    // The package download tells a package past its bound from a broken stream by this.
    EXPECT_TRUE(too_large.error().too_large);
    request.max_body_bytes = content().size();
    const HttpResponse response = response_of(http_get(request));
    EXPECT_EQ(response.body, content());
    // The limit holds on the memory the body takes, not only on the bytes received.
    EXPECT_LE(response.body.capacity(), request.max_body_bytes);
  }
}

TEST_F(HttpClient, StalledOrEndlessTransfersAreAbandonedInTime)
{
  struct Case
  {
    const char* name;
    std::vector<std::string> server_args;
    // Zero means no limit: the dripping case has zero here and must still last about two seconds
    // until the stall rule ends it.
    std::chrono::seconds time_limit;
    std::chrono::seconds stall_time;
    // When set, the request ends this long after it starts whatever its other limits leave.
    std::optional<std::chrono::seconds> deadline_after;
  };
  // A byte a second is a stall; an endless body at full speed passes the stall rule and meets the
  // time limit; a deadline ends a request that both would let go on.
  const std::vector<Case> cases{
      {"dripping", {"--drip", "1"}, std::chrono::seconds(0), std::chrono::seconds(2), std::nullopt},
      {"endless", {}, std::chrono::seconds(2), std::chrono::seconds(2), std::nullopt},
      {"dripping past a deadline",
       {"--drip", "1"},
       std::chrono::seconds(60),
       std::chrono::seconds(60),
       std::chrono::seconds(2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PeerProcess server("endless_server", c.server_args, tmp());
    HttpRequest request = request_for(server.url() + "/listing");
    // 2 to the power of 40 bytes, about 1.1 million million, so the size limit cannot end the
    // transfer before time does.
    request.max_body_bytes = 1ull << 40;
    request.on_piece = [](std::string_view) -> Expected<void> { return {}; };
    request.time_limit = c.time_limit;
    request.stall_time = c.stall_time;
    // Taken before the request so that the deadline and the measured time count from the same
    // moment.
    const auto started = std::chrono::steady_clock::now();
    if (c.deadline_after) {
      request.deadline = started + *c.deadline_after;
    }
    const auto result = http_get(request);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result.has_value());
    // libcurl's time-out, not some other failure that came first.
    EXPECT_THAT(result.error().description, HasSubstr("(curl error 28)"));
    // libcurl's clock may end a hair before ours: what counts is that the limit, not an early
    // failure, ended it.
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    // Fifteen seconds lies far above the two-second limits and far below the 60-second ones, so in
    // the last case the deadline must have ended the transfer.
    EXPECT_LT(took, std::chrono::seconds(15));
  }
}

// Whether the server drips or sends without end, the user who stops waiting is not held to its
// pace: the transfer ends, with no failure to report, long before any limit would end it.
TEST_F(HttpClient, ACancelledTransferEndsWithoutAFailure)
{
  for (const std::vector<std::string>& server_args : {std::vector<std::string>{"--drip", "1"}, {}}) {
    SCOPED_TRACE(testing::PrintToString(server_args));
    test::PeerProcess server("endless_server", server_args, tmp());
    // Set by the user thread while the transfer runs, hence atomic; it is read after Cancellation
    // is built, so it has to outlive the request.
    std::atomic<bool> interrupted{false};
    HttpRequest request = request_for(server.url() + "/listing");
    request.max_body_bytes = 1ull << 40;
    std::uint64_t received = 0;
    request.on_piece = [&](std::string_view piece) -> Expected<void> {
      received += piece.size();
      return {};
    };
    request.cancel = Cancellation(interrupted);
    std::thread user([&] {
      // The pause lets the first bytes arrive before the flag is set; the check on received
      // depends on that.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      interrupted = true;
    });
    // EXPECT and not ASSERT: ASSERT would return from the test on failure before the join, and
    // destroying a joinable std::thread terminates the process.
    EXPECT_THROW(static_cast<void>(http_get(request)), Cancelled);
    user.join();
    EXPECT_GT(received, 0u);
  }
}

TEST_F(HttpClient, ACallbackCanAbortWithItsReason)
{
  test::PeerProcess server = serve_site();
  HttpRequest request = request_for(server.url() + "/file.bin");
  request.on_piece = [](std::string_view) -> Expected<void> { return unexpected("enough"); };
  const auto result = http_get(request);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().description, "enough");
}

TEST_F(HttpClient, FollowsAtMostFiveRedirects)
{
  std::vector<std::string> args{"--directory", site().string()};
  // Builds the chain from /r1 to /r2 and on to /r6, which leads to /file.bin.
  for (int i = 1; i <= 6; ++i) {
    args.push_back("--redirect");
    args.push_back("/r" + std::to_string(i) + "=" + (i < 6 ? "/r" + std::to_string(i + 1) : "/file.bin"));
  }
  test::PeerProcess server("static_server", args, tmp());
  // From /r2 there are five hops (r3, r4, r5, r6, file.bin) and the file arrives; from /r1 there
  // are six, one too many.
  EXPECT_EQ(response_of(http_get(request_for(server.url() + "/r2"))).body, content());
  EXPECT_FALSE(http_get(request_for(server.url() + "/r1")).has_value());
}

TEST_F(HttpClient, NoResponseIsAFailureThatIsNotTls)
{
  // A port where nothing listens, a foreign scheme, an unclosed IPv6 bracket and a text without a
  // scheme: different faults that must give the same kind of failure.
  for (const std::string url : {"http://127.0.0.1:1/x", "ftp://127.0.0.1/x", "http://[::1/x", "nonsense"}) {
    SCOPED_TRACE(url);
    const auto result = http_get(request_for(url));
    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(result.error().tls);
    EXPECT_FALSE(result.error().description.empty());
  }
}

TEST(UrlHostPort, NamesHostAndExplicitPort)
{
  using Pair = std::pair<std::optional<std::string>, std::optional<std::string>>;
  EXPECT_EQ(url_host_port("https://repo.example:8443/a?b"), Pair("repo.example", "8443"));
  // No port is filled in from the scheme: https without one gives nullopt, not 443.
  EXPECT_EQ(url_host_port("https://repo.example/a"), Pair("repo.example", std::nullopt));
  EXPECT_EQ(url_host_port("http://127.0.0.1:1"), Pair("127.0.0.1", "1"));
  EXPECT_EQ(url_host_port("not a url"), Pair(std::nullopt, std::nullopt));
}

// A proxy that records the credentials reaching it, byte for byte.
class ThroughProxy : public HttpClient
{
protected:
  fs::path record() const { return tmp() / "proxy.jsonl"; }

  std::vector<nlohmann::json> recorded() const
  {
    std::vector<nlohmann::json> entries;
    for (const auto& line : test::read_lines(record())) {
      entries.push_back(nlohmann::json::parse(line));
    }
    return entries;
  }
};

TEST_F(ThroughProxy, CredentialsReachTheProxyExactlyAsGiven)
{
  struct Case
  {
    std::string user;
    std::string password;
  };
  // The characters @, : and % have a meaning inside URLs. Credentials pasted raw into a proxy URL
  // would be cut or decoded: %41%3A would turn into A and a colon.
  const std::vector<Case> cases{
      {"alice", "plain"},
      {"al@ice", "p@ss:w%rd@"},
      {"bob", "%41%3A%"},
      {"", "only:password"},
      {"ünï", "pässwörd"},
  };
  test::PeerProcess server = serve_site();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user + " / " + c.password);
    // A record left from the case before would break the check for exactly one entry.
    fs::remove(record());
    test::put_file(tmp() / "credentials", c.user + ":" + c.password);
    test::PeerProcess proxy(
        "recording_proxy",
        {"--record", record().string(), "--credentials-file", (tmp() / "credentials").string()},
        tmp());
    const auto proxies = set_proxies("127.0.0.1", std::to_string(proxy.port()), c.user, c.password);
    // Proxies given win over the proxy variables.
    test::ScopedEnv no_proxy("no_proxy", "127.0.0.1");
    // The body alone does not prove the proxy was used, since the server can be reached directly;
    // the record does.
    EXPECT_EQ(response_of(http_get(request_for(server.url() + "/file.bin", proxies))).body, content());
    const auto entries = recorded();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["credentials"], c.user + ":" + c.password);
    // A plain http request through a proxy names the whole URL as its target, not just the path.
    EXPECT_EQ(entries[0]["target"], server.url() + "/file.bin");
  }
}

TEST_F(ThroughProxy, WithoutProxiesTheProxyVariablesApply)
{
  test::PeerProcess server = serve_site();
  test::PeerProcess proxy("recording_proxy", {"--record", record().string()}, tmp());
  test::ScopedEnv http_proxy("http_proxy", proxy.url().c_str());
  test::ScopedEnv no_proxy("no_proxy", nullptr);
  EXPECT_EQ(response_of(http_get(request_for(server.url() + "/file.bin"))).body, content());
  ASSERT_EQ(recorded().size(), 1u);
  EXPECT_TRUE(recorded()[0]["credentials"].is_null());
}

TEST_F(ThroughProxy, AFailureNeverCarriesThePassword)
{
  // Nothing listens on port 1: the failure names the proxy, not its credentials.
  const auto proxies = set_proxies("127.0.0.1", "1", "user", "s3cr3t:pw");
  const auto result = http_get(request_for("http://127.0.0.1:2/x", proxies));
  ASSERT_FALSE(result.has_value());
  // Looks for the part before the colon, so a password cut off there would be found too.
  EXPECT_THAT(result.error().description, Not(HasSubstr("s3cr3t")));
}

} // namespace
} // namespace quarzel
