/*
 * Orders version strings in two ways and checks that they agree: a walk that compares component by
 * component, and a packed form that decides faster but may answer that it cannot tell. The walk is
 * the reference: the packed comparison, the order of positions and the listing's sort are all held
 * against it, first on chosen cases and then on random ones. Equal versions keep their input order
 * throughout, so the expected results are exact sequences and not just sorted ones.
 */
#include "store/version_order.h"

#include "common/version_pattern.h"
#include "platform/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace quarzel {
namespace {

int sign(int value)
{
  // Comparisons promise only the sign of their result, so tests reduce it to -1, 0 or 1: for 7
  // this is 1 - 0, for -3 it is 0 - 1.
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
  // Shared components are compared as numbers, where leading zeros do not count and an empty one
  // is 0. Only when all of them tie does the number of components decide: "1.2" and "1.2.0" agree
  // on two, and the one with three is newer.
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
    // Swapping the arguments must flip the sign, or a sort could give different results for
    // different input orders.
    EXPECT_EQ(sign(compare_versions(c.b, c.a)), -c.expected);
    EXPECT_EQ(sign(compare_version_dirs(c.a, c.b)), c.expected);
  }
}

TEST(VersionOrder, NonNumericComponentFailsOnlyWhenTheWalkReachesIt)
{
  // The second components, 2 and 3, settle this before "27-" is read.
  EXPECT_LT(compare_versions("1.2.27-", "1.3.0"), 0);
  EXPECT_GT(compare_versions("2.x", "1.y"), 0);
  EXPECT_LT(compare_versions("1.2", "1.2.abc"), 0); // the extra component is only counted

  // In these pairs everything before the bad component ties, so the walk has to read it, on
  // whichever side it stands. Signs and spaces are no part of a number.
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
  // The sort below reorders names in place, so the views need strings of their own that keep the
  // input order.
  const std::vector<std::string> copies = names;
  const std::vector<std::string_view> listed(copies.begin(), copies.end());
  sort_newest_first(names, compare_version_dirs);
  // "01.2", "1.2" and "1.02" are equal and stay in the order in which they were given.
  EXPECT_EQ(names, (std::vector<std::string>{"1.2.27", "1.2.9", "1.2.5", "01.2", "1.2", "1.02"}));

  // The order of positions that a listing uses: the same sort, versions split once.
  std::vector<std::string> by_position;
  for (const std::size_t i : newest_first_order(listed)) {
    by_position.emplace_back(listed[i]);
  }
  EXPECT_EQ(by_position, names);
  EXPECT_TRUE(newest_first_order({}).empty());
  EXPECT_LT(compare_versions("1.2", "1.2.abc"), 0);
  // The version with three components is newer than the one with two, and "abc" is never read as a
  // number.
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
  // From newest to oldest: the long number, 32768, 32767, 2.0, 1.10, then the 1.9 family by
  // falling number of components, then 0.0 and 0. "1.9.0" at position 2 and "1.9.00" at 11 are
  // equal, so 2 comes first.
  EXPECT_EQ(newest_first_order(std::vector<std::string_view>(mixed.begin(), mixed.end())),
            (std::vector<std::size_t>{5, 8, 7, 6, 0, 9, 10, 2, 11, 1, 3, 4}));
  EXPECT_THROW(newest_first_order({"1.2.26", "1.2.27-"}), Error);
}

// Component values at the edges that matter to a packed form: tag changes (each hexadecimal digit),
// the 15-bit limit of an earlier form, 32 bits, the 52 bits of the largest tag, and far beyond.
std::vector<std::uint64_t> edge_values()
{
  std::vector<std::uint64_t> values = {0, 1, 9, 10, 99, 100, 9999, 99999, 100000};
  for (const unsigned bits : {4U, 8U, 15U, 16U, 31U, 32U, 33U, 36U, 48U, 51U, 52U, 53U, 56U, 63U}) {
    const std::uint64_t power = std::uint64_t{1} << bits;
    // Both sides of each power: for 4 bits these are 15, 16 and 17. Even 2^63 + 1 fits in 64 bits.
    values.insert(values.end(), {power - 1, power, power + 1});
  }
  values.push_back(UINT64_MAX);
  return values;
}

// Every component is made of digits only and none is empty, so packed_version must accept the
// result; the random tests rely on that.
std::string random_version(std::mt19937_64& random, const std::vector<std::uint64_t>& edges)
{
  const int components = std::uniform_int_distribution<int>(1, 7)(random);
  std::string version;
  for (int i = 0; i < components; ++i) {
    if (i > 0) {
      version += '.';
    }
    switch (std::uniform_int_distribution<int>(0, 5)(random)) {
    case 0: // a small number, often shared, so that versions agree on their first components
      version += std::to_string(std::uniform_int_distribution<int>(0, 3)(random));
      break;
    case 1:
      version +=
          std::to_string(edges[std::uniform_int_distribution<std::size_t>(0, edges.size() - 1)(random)]);
      break;
    case 2: // near an edge
      // Unsigned arithmetic wraps at the ends: 0 with -2 gives 2^64 - 2, and UINT64_MAX with 2
      // gives 1. Both are still plain decimal numbers.
      version +=
          std::to_string(edges[std::uniform_int_distribution<std::size_t>(0, edges.size() - 1)(random)] +
                         std::uniform_int_distribution<int>(-2, 2)(random));
      break;
    case 3: // leading zeros
      version += std::string(std::uniform_int_distribution<std::size_t>(1, 20)(random), '0') +
                 std::to_string(std::uniform_int_distribution<std::uint32_t>()(random));
      break;
    case 4: // longer than any 64-bit number
      version += "1" + std::to_string(random()) + std::to_string(random());
      break;
    default:
      version += std::to_string(std::uniform_int_distribution<std::uint64_t>(0, 1ULL << 40)(random));
      break;
    }
  }
  return version;
}

TEST(PackedVersion, OrdersAsTheWalkOrSaysItCannotTell)
{
  struct PackedCase
  {
    std::string a;
    std::string b;
    int expected; // sign of compare_versions(a, b)
    bool told;    // the packed forms decide it
  };
  // The packed form has limited room. A component of 2^52 or more is known only to be that large:
  // it is told from a smaller one, but not from another such. Length is limited too: a difference
  // in the 15th of these small components is told, one in the 16th is not.
  const std::vector<PackedCase> cases = {
      {"1.2.27", "1.2.27", 0, true},
      {"1.2", "1.2.0", -1, true},
      {"1.02", "1.2", 0, true},
      {"1.9", "1.10", -1, true},
      {"1.2.32767", "1.2.32768", -1, true},
      {"1.2.65535", "1.2.65536", -1, true},
      {"1.2.2147483647", "1.2.2147483648", -1, true},
      {"1.2.4294967295", "1.2.4294967296", -1, true},
      {"1.2.4294967296", "1.2.4294967297", -1, true},
      {"1.2.4294967296.2147483648", "1.2.4294967296.2147483647", 1, true},
      {"4294967296.4294967296.4294967296", "4294967296.4294967296.4294967295", 1, true},
      {"4503599627370495", "4503599627370496", -1, true},  // 2^52 - 1 against 2^52
      {"4503599627370496", "4503599627370497", -1, false}, // both beyond: the walk tells
      {"72057594037927935", "4503599627370496", 1, false},
      {"1.4503599627370496", "2.4503599627370496", -1, true}, // told before the large ones
      {"1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16", "1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.17", -1, false},
      {"1.2.3.4.5.6.7.8.9.10.11.12.13.14.15", "1.2.3.4.5.6.7.8.9.10.11.12.13.14.16", -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    // Confirms the expected sign with the walk first, so that a later failure points to the packed
    // forms.
    ASSERT_EQ(sign(compare_versions(c.a, c.b)), c.expected);
    const auto a = packed_version(c.a);
    const auto b = packed_version(c.b);
    ASSERT_TRUE(a && b);
    const auto told = compare_packed(*a, *b);
    EXPECT_EQ(told.has_value(), c.told);
    if (told) {
      EXPECT_EQ(sign(*told), c.expected);
      EXPECT_EQ(sign(*compare_packed(*b, *a)), -c.expected);
    }
  }
  // Up to three components of up to 2^32 (and small ones beside them) are packed whole.
  for (const std::string version :
       {"4294967296.4294967296.4294967296", "1.2.4294967296.4294967295", "0", "1.2.3.4"}) {
    SCOPED_TRACE(version);
    EXPECT_TRUE(packed_version(version)->whole);
  }
  // Stricter than the walk, which reads the empty components of "", "1." and "1..2" as 0.
  for (const std::string text : {"", "1.", ".1", "1..2", "1.2.27-", "a", "1 .2", "+1"}) {
    EXPECT_FALSE(packed_version(text)) << text;
  }
}

TEST(PackedVersion, AgreesWithTheWalkOnRandomPairs)
{
  // The fixed seed makes a run repeatable with the same standard library; the distributions may
  // draw other values with another one.
  std::mt19937_64 random(28);
  const auto edges = edge_values();
  // Undecided pairs are skipped below, so without this count a packed form that never decides
  // would pass.
  std::size_t told = 0;
  constexpr std::size_t k_pairs = 100000;
  for (std::size_t i = 0; i < k_pairs; ++i) {
    const std::string a = random_version(random, edges);
    // Every fourth pair differs only by one more component at the end, from 0 to 2, which two
    // independent draws would hardly ever produce.
    const std::string b =
        (i % 4 == 0) ? a + "." + std::to_string(random() % 3) : random_version(random, edges);
    const auto packed_a = packed_version(a);
    const auto packed_b = packed_version(b);
    ASSERT_TRUE(packed_a && packed_b) << a << " / " << b;
    const auto order = compare_packed(*packed_a, *packed_b);
    if (order) {
      ++told;
      ASSERT_EQ(sign(*order), sign(compare_versions(a, b))) << a << " vs " << b;
    }
  }
  // Most pairs are told apart by their packed forms alone, even among these outsized versions.
  EXPECT_GT(told, k_pairs / 2);
}

TEST(PackedVersion, TakesTheVersionStringsThePatternMatches)
{
  std::mt19937_64 random(29);
  // The dot stands twice, giving it 2 draws in 14, so that short texts hold several components.
  // The last two characters spoil a text now and then, which yields near misses as well as
  // matches.
  const std::string alphabet = "0123456789..x-";
  for (int i = 0; i < 20000; ++i) {
    std::string text(std::uniform_int_distribution<std::size_t>(0, 8)(random), ' ');
    for (char& c : text) {
      c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
    }
    SCOPED_TRACE(text);
    EXPECT_EQ(packed_version(text).has_value(), VersionPattern::full_match(text));
    NewestFirstSort sort;
    EXPECT_EQ(sort.add_version_string(text), VersionPattern::full_match(text));
  }
}

// The listing's sort against a plain stable sort by compare_versions: in random order, oldest
// first, newest first, with duplicates and with versions that only the walk tells apart.
TEST(PackedVersion, TheSortIsAStableSortByTheWalk)
{
  std::mt19937_64 random(30);
  const auto edges = edge_values();
  // The remainder by 5 picks the input order: 1 is oldest first, 2 the same without duplicates, 3
  // newest first, 0 and 4 as drawn. The remainder by 3 picks the kind of version, and 60 rounds
  // meet each of the 15 combinations four times.
  for (int round = 0; round < 60; ++round) {
    std::vector<std::string> texts;
    const int count = std::uniform_int_distribution<int>(0, 300)(random);
    for (int i = 0; i < count; ++i) {
      // At most 50 different versions among up to 300 texts, so duplicates are common.
      texts.push_back(round % 3 == 0 ? "1.2." + std::to_string(random() % 50)
                                     : random_version(random, edges));
    }
    if (round % 5 == 1 || round % 5 == 2) {
      std::stable_sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
        return compare_versions(a, b) < 0;
      });
      if (round % 5 == 2) {
        // Equal versions are neighbours after the sort, which std::unique needs. Without them,
        // plainly reversing the input is right; with them, reversing would also turn equal
        // versions round and lose stability.
        texts.erase(std::unique(texts.begin(),
                                texts.end(),
                                [](const std::string& a, const std::string& b) {
                                  return compare_versions(a, b) == 0;
                                }),
                    texts.end());
      }
    } else if (round % 5 == 3) {
      std::stable_sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
        return compare_versions(a, b) > 0;
      });
    }
    // The views point into texts, which must not change from here on.
    const std::vector<std::string_view> versions(texts.begin(), texts.end());
    std::vector<std::size_t> expected(versions.size());
    std::iota(expected.begin(), expected.end(), std::size_t{0});
    // Sorts positions, not texts: "1.2.5", "1.2.27", "1.2.05" give 1, 0, 2, the equal pair in
    // input order.
    std::stable_sort(expected.begin(), expected.end(), [&](std::size_t a, std::size_t b) {
      return compare_versions(versions[a], versions[b]) > 0;
    });
    NewestFirstSort sort;
    // Added in the order of the vector later passed to order(), so that the positions it returns
    // mean the same in both.
    for (const auto version : versions) {
      ASSERT_TRUE(sort.add_version_string(version));
    }
    SCOPED_TRACE(round);
    EXPECT_EQ(sort.order(versions), expected);
    EXPECT_EQ(newest_first_order(versions), expected);
  }
}

} // namespace
} // namespace quarzel
