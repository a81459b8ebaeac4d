/*
 * Checks that Expected carries either a value, possibly move-only or void, or an error text, and
 * converts to bool accordingly.
 */
#include "platform/expected.h"

#include <gtest/gtest.h>

#include <memory>

namespace quarzel {
namespace {

Expected<std::unique_ptr<int>> made(bool succeed)
{
  if (!succeed) {
    return unexpected("no value");
  }
  return std::make_unique<int>(7);
}

TEST(Expected, HoldsAValueOrItsFailure)
{
  auto good = made(true);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(**good, 7);
  // A unique_ptr cannot be copied, so value() has to hand it out from an rvalue.
  const std::unique_ptr<int> taken = std::move(good).value();
  EXPECT_EQ(*taken, 7);

  const auto bad = made(false);
  EXPECT_FALSE(bad);
  EXPECT_EQ(bad.error(), "no value");

  // With no value to hold, a default-constructed Expected<void> means success.
  const Expected<void> done;
  const Expected<void> failed = unexpected(std::string("disk full"));
  EXPECT_TRUE(done);
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.error(), "disk full");
}

} // namespace
} // namespace quarzel
