#include "repository/body_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace quarzel {
namespace {

TEST(NextCapacity, GrowsByDoublingButNeverBeyondTheCap)
{
  // Caps just past a doubling step are where growth by doubling would overshoot most.
  for (const std::uint64_t cap : {1u, 4096u, 70000u, 131073u, 1000000u}) {
    SCOPED_TRACE(cap);
    std::size_t capacity = 0;
    std::size_t size = 0;
    int growths = 0;
    while (size < cap) {
      const std::size_t needed = static_cast<std::size_t>(std::min<std::uint64_t>(size + 4096, cap));
      if (needed > capacity) {
        capacity = next_capacity(capacity, needed, cap);
        ++growths;
      }
      ASSERT_GE(capacity, needed);
      ASSERT_LE(capacity, cap);
      size = needed;
    }
    EXPECT_EQ(capacity, cap);
    // Doubling: a handful of moves, not one per piece.
    EXPECT_LE(growths, 6);
  }
}

} // namespace
} // namespace quarzel
