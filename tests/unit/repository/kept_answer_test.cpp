/*
 * Checks which Cache-Control values let an answer be kept and for how many seconds.
 */
#include "repository/kept_answer.h"

#include <gtest/gtest.h>

namespace quarzel {
namespace {

TEST(FreshSeconds, ReadsMaxAgeUpToADay)
{
  const struct
  {
    const char* cache_control;
    // A malformed number and a no-cache or no-store beside max-age give 0; a larger max-age is
    // cut, so 31536000 gives KEPT_MAX_AGE_LIMIT.
    std::int64_t seconds;
  } cases[] = {
      {"", 0},
      {"max-age=600", 600},
      {"public, MAX-AGE=3600", 3600},
      {"max-age=\"120\"", 120},
      {"max-age=86400", 86400},
      {"max-age=31536000", KEPT_MAX_AGE_LIMIT},
      {"max-age=99999999999999999999999", KEPT_MAX_AGE_LIMIT},
      {"max-age=-5", 0},
      {"max-age=12abc", 0},
      {"max-age=", 0},
      {"max-age=600, no-cache", 0},
      {"no-store, max-age=600", 0},
      {"s-maxage=600", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cache_control);
    EXPECT_EQ(fresh_seconds(c.cache_control), c.seconds);
  }
}

} // namespace
} // namespace quarzel
