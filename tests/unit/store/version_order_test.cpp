/*
 * Checks how version strings are ordered: the numbers between the dots are compared one by one,
 * and when all shared ones are equal the string with more components is the larger. The sort by
 * comparison and the list of positions must agree with that walk, including where it fails on a
 * component that is not a number.
 */
#include "store/version_order.h"

#include "platform/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarzel {
namespace {

int sign(int value)
{
  // Reduces a result to -1, 0 or 1, so the tests depend on its sign and not its size: -7 gives 0 -
  // 1 = -1.
  return (value > 0) - (value < 0);
}

struct OrderCase
{
  std::string a;
  std::string b;
  int expected; // sign of compare(a, b)
};

TEST(VersionOrder, ComparesNumericallyComponentByComponent)
{
  // An empty component reads as zero, so 1..2 equals 1.0.2, yet a missing one does not: 1.2 sorts
  // below 1.2.0.
  const std::vector<OrderCase> cases = {
      {"1.2.27", "1.2.27", 0},
      {"1.10", "1.9", 1},
      {"1.2.5", "1.2.27", -1},
      {"1.2.0", "1.2", 1},
      {"1.2", "1.2.0", -1},
      {"1.02", "1.2", 0},
      {"01.2", "1.2", 0},
      {"0", "", 0},
      {"1..2", "1.0.2", 0},
      {"1.2.", "1.2.0", 0},
      {"2", "1.99.99", 1},
      {"1.000", "1.0", 0},
      // No upper limit on a component's size.
      {"1.123456789012345678901234567890", "1.123456789012345678901234567889", 1},
      {"1.99999999999999999999", "1.100000000000000000000", -1},
      {"18446744073709551616", "18446744073709551615", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(sign(compare_versions(c.a, c.b)), c.expected);
    EXPECT_EQ(sign(compare_versions(c.b, c.a)), -c.expected);
    EXPECT_EQ(sign(compare_version_dirs(c.a, c.b)), c.expected);
  }
}

TEST(VersionOrder, NonNumericComponentFailsOnlyWhenTheWalkReachesIt)
{
  EXPECT_LT(compare_versions("1.2.27-", "1.3.0"), 0);
  EXPECT_GT(compare_versions("2.x", "1.y"), 0);
  EXPECT_LT(compare_versions("1.2", "1.2.abc"), 0); // the extra component is only counted

  // Each pair is equal up to the bad component, so the walk has to read it. Signs and spaces are
  // no digits either.
  const std::vector<std::pair<std::string, std::string>> failing = {
      {"1.2.27-", "1.2.26"},
      {"1.2.26", "1.2.27-"},
      {"abc", "1"},
      {"1.-5", "1.5"},
      {"1. 5", "1.5"},
      {"+1", "1"},
  };
  for (const auto& [a, b] : failing) {
    SCOPED_TRACE(a + " vs " + b);
    EXPECT_THROW(compare_versions(a, b), Error);
  }
  try {
    compare_versions("1.2.27-", "1.2.26");
    FAIL() << "expected an Error";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("'27-'"));
  }
}

TEST(VersionOrder, NewestFirstIsAStableDescendingSort)
{
  std::vector<std::string> names = {"1.2.5", "01.2", "1.2.27", "1.2", "1.2.9", "1.02"};
  const std::vector<std::string> copies = names;
  // The views point into the untouched copies, because the sort below rearranges names itself.
  const std::vector<std::string_view> listed(copies.begin(), copies.end());
  sort_newest_first(names, compare_version_dirs);
  // 01.2, 1.2 and 1.02 are equal and keep their input order.
  EXPECT_EQ(names, (std::vector<std::string>{"1.2.27", "1.2.9", "1.2.5", "01.2", "1.2", "1.02"}));

  // The order of positions that a listing uses: the same sort, versions split once.
  std::vector<std::string> by_position;
  for (const std::size_t i : newest_first_order(listed)) {
    by_position.emplace_back(listed[i]);
  }
  EXPECT_EQ(by_position, names);
  EXPECT_TRUE(newest_first_order({}).empty());
  EXPECT_LT(compare_versions("1.2", "1.2.abc"), 0);
  // 1.2.abc comes first as it has one component more; its abc is not read as a number.
  EXPECT_EQ(newest_first_order({"1.2", "1.2.abc"}), (std::vector<std::size_t>{1, 0}));
  // Packed keys, alone and against the walk: missing components, the largest packed number and the
  // first one too large, five components, a long number.
  const std::string long_number(256, '9');
  const std::vector<std::string> mixed = {"1.10",
                                          "1.9",
                                          "1.9.0",
                                          "0.0",
                                          "0",
                                          long_number,
                                          "2.0",
                                          "32767",
                                          "32768",
                                          "1.9.0.0.1",
                                          "1.9.0.0",
                                          "1.9.00"};
  // Positions 2 and 11, 1.9.0 and 1.9.00, are equal and stay in input order, while 1.9 at position
  // 1 follows them for having fewer components.
  EXPECT_EQ(newest_first_order(std::vector<std::string_view>(mixed.begin(), mixed.end())),
            (std::vector<std::size_t>{5, 8, 7, 6, 0, 9, 10, 2, 11, 1, 3, 4}));
  EXPECT_THROW(newest_first_order({"1.2.26", "1.2.27-"}), Error);
}

} // namespace
} // namespace quarzel
