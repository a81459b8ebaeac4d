#include "common/text_slice.h"

#include <gtest/gtest.h>

#include <string>

namespace quarzel {
namespace {

struct SliceCase
{
  std::string text;
  std::ptrdiff_t start;
  std::ptrdiff_t end;
  std::string expected;
};

// Text with characters of several bytes takes the walk rather than the one-byte-per-character path.
TEST(TextSlice, CutsMultiByteTextByCharacter)
{
  const std::string e_acute = "\xc3\xa9";
  const std::string euro = "\xe2\x82\xac";
  const std::string mixed = "a" + e_acute + "b" + euro + "c";
  // Continuation bytes before the first character belong to no character.
  const std::string stray = std::string("\x80\x80") + "ab" + e_acute;
  const SliceCase cases[] = {
      {mixed, 1, 4, e_acute + "b" + euro},
      {mixed, 3, 5, euro + "c"},
      {mixed, 0, -1, "a" + e_acute + "b" + euro},
      {mixed, 2, 99, "b" + euro + "c"},
      {mixed, 4, -2, ""},
      {mixed, -3, 1, "a"},
      {e_acute + e_acute, 1, 2, e_acute},
      {stray, 0, 2, "ab"},
      {stray, 2, 3, e_acute},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
    EXPECT_EQ(character_slice(c.text, c.start, c.end), c.expected);
  }
  EXPECT_EQ(character_count(stray), 3);
  // Long texts are counted eight bytes at a time until the first non-ASCII byte.
  EXPECT_EQ(character_count("quarzel-1.2.3-linux_x86_64.zip"), 30);
  EXPECT_EQ(character_count("12345678" + e_acute + "12345678" + euro), 18);
  EXPECT_EQ(character_count("1234567" + euro + "12345678"), 16);
}

} // namespace
} // namespace quarzel
