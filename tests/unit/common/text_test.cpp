#include "common/text.h"

#include <gtest/gtest.h>

#include <string>

namespace quarzel {
namespace {

// Every byte value survives the trip, and only an even run of lower-case hex digits reads back.
TEST(HexText, RoundTripsEveryByteAndRefusesWhatItNeverWrites)
{
  std::string every_byte;
  for (int byte = 0; byte < 256; ++byte) {
    every_byte += static_cast<char>(byte);
  }
  const std::string hex = hex_text(every_byte);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  EXPECT_EQ(hex.substr(hex.size() - 4), "feff");
  EXPECT_EQ(bytes_from_hex(hex), every_byte);
  EXPECT_EQ(bytes_from_hex(""), std::string());

  for (const std::string bad : {"0", "abc", "0g", "FF", "0x12", " 12"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(bytes_from_hex(bad), std::nullopt);
  }
}

} // namespace
} // namespace quarzel
