#include "common/url_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quarzel {
namespace {

TEST(PercentDecoded, ReplacesEscapesAndRefusesBrokenOnes)
{
  struct Case
  {
    std::string text;
    std::optional<std::string> decoded;
  };
  const std::vector<Case> cases{
      {"quarzel-1.2.5-linux_x86_64.zip", "quarzel-1.2.5-linux_x86_64.zip"},
      {"quarzel%2D1.2.5%2dx.zip", "quarzel-1.2.5-x.zip"},
      {"a%2Fb%20c%c3%a9", "a/b c\xc3\xa9"},
      {"%", std::nullopt},
      {"a%4", std::nullopt},
      {"%g1", std::nullopt},
      {"a%00b", std::nullopt},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percent_decoded(c.text), c.decoded);
  }
}

TEST(PercentEncoded, KeepsOnlyUnreservedBytesAndReadsBack)
{
  EXPECT_EQ(percent_encoded("1.2/linux_x86_64/quarzel-1.2.5~a.zip"),
            "1.2%2Flinux_x86_64%2Fquarzel-1.2.5~a.zip");
  EXPECT_EQ(percent_encoded("a b&c=d+e%\xc3\xa9"), "a%20b%26c%3Dd%2Be%25%C3%A9");
  const std::string every_byte = [] {
    std::string text;
    for (int c = 1; c < 256; ++c) {
      text.push_back(static_cast<char>(c));
    }
    return text;
  }();
  EXPECT_EQ(percent_decoded(percent_encoded(every_byte)), every_byte);
}

} // namespace
} // namespace quarzel
