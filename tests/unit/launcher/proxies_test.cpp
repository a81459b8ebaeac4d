/*
 * Checks how one proxy URL is put together from host, port, user and password and then used for
 * both http and https.
 */
#include "launcher/proxies.h"

#include <gtest/gtest.h>

namespace quarzel {
namespace {

using Opt = std::optional<std::string>;

TEST(SetProxies, BuildsOneUrlForBothSchemes)
{
  struct Case
  {
    Opt host, port, user, password;
    Opt expected;
  };
  const std::vector<Case> cases{
      {"proxy.local", "3128", {}, {}, "http://proxy.local:3128"},
      {"http://proxy.local", "3128", {}, {}, "http://proxy.local:3128"},
      {"https://proxy.local", "3128", {}, {}, "http://proxy.local:3128"},
      {"http://https://p", "1", {}, {}, "http://https://p:1"}, // one prefix only
      {"HTTP://proxy.local", "3128", {}, {}, "http://HTTP://proxy.local:3128"},
      {"proxy.local/", "3128", {}, {}, "http://proxy.local/:3128"},
      {"p", "1", "user", {}, "http://user:@p:1"},
      {"p", "1", {}, "secret", "http://:secret@p:1"},
      {"p", "1", "user", "secret", "http://user:secret@p:1"},
      {"p", "1", "", "", "http://p:1"},
      {"p", "1", "us@r:x", "p@ss:w%rd", "http://us@r:x:p@ss:w%rd@p:1"},
      {"p", {}, "user", "secret", {}},
      {{}, "1", {}, {}, {}},
      {"", "1", {}, {}, {}},
      {"p", "", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host.value_or("<none>") + " " + c.port.value_or("<none>"));
    const auto proxies = set_proxies(c.host, c.port, c.user, c.password);
    if (!c.expected) {
      EXPECT_FALSE(proxies);
      continue;
    }
    ASSERT_TRUE(proxies);
    EXPECT_EQ(proxies->http, *c.expected);
    EXPECT_EQ(proxies->https, *c.expected);
  }
}

} // namespace
} // namespace quarzel
