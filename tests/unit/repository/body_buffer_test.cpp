#include "repository/body_buffer.h"

#include "platform/errors.h"

#include <gtest/gtest.h>

#include <string>

namespace quarzel {
namespace {

TEST(BodyBuffer, CapacityNeverExceedsTheCap)
{
  // Caps just past a doubling step are where growth by doubling would overshoot most.
  for (const std::uint64_t cap : {1u, 4096u, 70000u, 131073u, 1000000u}) {
    SCOPED_TRACE(cap);
    BodyBuffer buffer(cap);
    const std::string piece(4096, 'x');
    std::string expected;
    while (buffer.size() + piece.size() <= cap) {
      buffer.append(piece);
      expected += piece;
      ASSERT_LE(buffer.capacity(), cap);
    }
    const std::string tail(cap - buffer.size(), 'y');
    buffer.append(tail);
    expected += tail;
    EXPECT_EQ(buffer.capacity(), cap);
    EXPECT_EQ(buffer.view(), expected);
    EXPECT_THROW(buffer.append("z"), Error);
    EXPECT_EQ(buffer.size(), cap);
  }
}

TEST(BodyBuffer, ReservesAnAnnouncedLengthOnceWithinTheCap)
{
  BodyBuffer buffer(100000);
  buffer.reserve(80000);
  EXPECT_EQ(buffer.capacity(), 80000u);
  buffer.append(std::string(80000, 'x'));
  EXPECT_EQ(buffer.capacity(), 80000u);
  buffer.reserve(500000);
  EXPECT_EQ(buffer.capacity(), 100000u);
}

} // namespace
} // namespace quarzel
