#include "common/version_pattern.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace quarzel {
namespace {

// The hand-written matcher must agree with the regular expression it stands for.
TEST(VersionPattern, AgreesWithTheRegularExpression)
{
  const std::regex reference{std::string(VersionPattern::pattern)};
  const char* names[] = {"1",         "1.2.27", "01.2",    "0",          "12345678901234567890",
                         "1.2.3.4.5", "",       ".",       "..",         "1.",
                         ".1",        "1..2",   "1.2.",    "1.2-beta",   "1.2 ",
                         " 1.2",      "a",      "1a",      "1.a",        "١",
                         "1\n",       "+1",     "-1",      "1e3",        "0x1",
                         "1,2",       "1/2",    "1.2.3\\", "quarzel-1.2"};
  for (const std::string name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(VersionPattern::full_match(name), std::regex_match(name, reference));
  }
  for (int c = 0; c < 256; ++c) {
    for (const std::string shape : {"X", "1X", "1.X", "X1", "1X2"}) {
      std::string name = shape;
      for (auto& ch : name) {
        ch = ch == 'X' ? static_cast<char>(c) : ch;
      }
      SCOPED_TRACE(c);
      EXPECT_EQ(VersionPattern::full_match(name), std::regex_match(name, reference));
    }
  }
}

TEST(VersionPattern, TakesDottedNumbersOnly)
{
  for (const char* name : {"1", "1.2.27", "01.2"}) {
    EXPECT_TRUE(VersionPattern::full_match(name)) << name;
  }
  for (const char* name : {"1..2", "1.2.", ".1", "1.2-beta", "1.2 ", "", "1.", "١"}) {
    EXPECT_FALSE(VersionPattern::full_match(name)) << name;
  }
}

} // namespace
} // namespace quarzel
