#include "repository/proxy_endpoint.h"

#include <gtest/gtest.h>

namespace quarzel {
namespace {

struct SplitCase
{
  std::string url;
  std::string address;
  std::optional<std::string> user;
  std::optional<std::string> password;
};

TEST(SplitProxyUrl, KeepsCredentialsExactlyAsWritten)
{
  const std::vector<SplitCase> cases{
      {"http://proxy:3128", "http://proxy:3128", std::nullopt, std::nullopt},
      {"http://alice:secret@proxy:3128", "http://proxy:3128", "alice", "secret"},
      // A password may hold "@", ":" and "%": the host starts after the last "@", the password
      // after the first ":".
      {"http://alice:p@ss:w%rd@@proxy:3128", "http://proxy:3128", "alice", "p@ss:w%rd@"},
      {"http://alice:%41@10.0.0.1:8080", "http://10.0.0.1:8080", "alice", "%41"},
      {"http://:only-password@proxy:1", "http://proxy:1", "", "only-password"},
      {"http://only-user:@proxy:1", "http://proxy:1", "only-user", ""},
      {"http://user-without-colon@proxy:1", "http://proxy:1", "user-without-colon", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto endpoint = split_proxy_url(c.url);
    EXPECT_EQ(endpoint.address, c.address);
    EXPECT_EQ(endpoint.user, c.user);
    EXPECT_EQ(endpoint.password, c.password);
  }
}

TEST(ProxyFor, PicksTheEntryOfTheUrlsScheme)
{
  const std::optional<Proxies> proxies = Proxies{"http://a:1", "http://b:2"};
  EXPECT_EQ(proxy_for(proxies, "http://repo/x")->address, "http://a:1");
  EXPECT_EQ(proxy_for(proxies, "https://repo/x")->address, "http://b:2");
  EXPECT_EQ(proxy_for(proxies, "HTTPS://repo/x")->address, "http://b:2");
  EXPECT_FALSE(proxy_for(std::nullopt, "http://repo/x"));
}

} // namespace
} // namespace quarzel
