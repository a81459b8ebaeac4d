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

// The unit changes where a value rounds to 1024 of the smaller one, never showing "1024.0 KiB".
TEST(ByteSizeText, PicksTheUnitAndRoundsToOneDecimal)
{
  const struct
  {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {1023, "1023 bytes"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1126, "1.1 KiB"},
      {(1u << 20) - 1, "1.0 MiB"},
      {3000000, "2.9 MiB"},
      {std::uint64_t{5} << 30, "5.0 GiB"},
      {(std::uint64_t{1} << 30) - 1, "1.0 GiB"},
      {UINT64_MAX, "17179869184.0 GiB"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.bytes);
    EXPECT_EQ(byte_size_text(each.bytes), each.text);
  }
}

} // namespace
} // namespace quarzel
