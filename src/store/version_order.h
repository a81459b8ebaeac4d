#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarzel {

// The one version ordering: components split at ".", compared by numeric value however long
// (digit strings with leading zeros stripped), an empty component counting as 0, more components
// newer when the shared ones are equal. Returns <0, 0, >0. Throws Error naming a component that
// the walk reaches and that is not a decimal whole number.
int compare_versions(std::string_view a, std::string_view b);

// Version directories: the same ordering.
int compare_version_dirs(std::string_view a, std::string_view b);

// Stable sort, newest first, by `compare` (a three-way comparison like the above).
template <typename Compare> void sort_newest_first(std::vector<std::string>& names, Compare compare);

// A version string packed into 128 bits that order as compare_versions does, so that sorting
// thousands of versions compares numbers. Each component is written from the left as a tag (1 + the
// number of hexadecimal digits of its value, 0 to 13; 15 for a value of 2^52 or more, whose digits
// are left out) and then those digits; what the components leave is 0, below every tag, so a
// version that runs out first is older. A version whose components take more room keeps the first
// 128 bits: the keys still order versions that differ there. Three components of up to 2^36 (or
// two and any number of small ones) fit whole: a component below 16 takes 8 bits, one below 2^16
// 20, one below 2^32 36.
struct PackedVersion
{
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  bool whole = true; // false when the components did not fit and only the first 128 bits are here
};

// The packed form of a version string (VersionPattern: decimal digits, groups separated by single
// dots); nothing for any other text.
std::optional<PackedVersion> packed_version(std::string_view version);

// The order of two versions by their packed forms, as compare_versions gives it (<0, 0, >0); nothing
// when the packed forms cannot tell (they agree on all the bits they hold and one was cut off).
std::optional<int> compare_packed(const PackedVersion& a, const PackedVersion& b);

// The positions of `versions` in stable newest-first order by compare_versions, with the same
// comparisons and the same failures; each version is read once, not at every comparison (a listing
// holds thousands).
std::vector<std::size_t> newest_first_order(const std::vector<std::string_view>& versions);

// The same order, texts taken one by one, each read once: to tell whether it is a version string and
// to pack it. Only the keys are held (a listing's sort moves thousands of entries, so each is 24
// bytes); the texts are handed to order(), which needs them only where the keys cannot tell.
class NewestFirstSort
{
public:
  void reserve(std::size_t count);

  // Offers the next text: taken when it is a version string (as VersionPattern::full_match);
  // false, and nothing taken, otherwise.
  bool add_version_string(std::string_view version);

  // Takes the next text, whatever it is: one that is no version string is compared by the walk
  // itself, with its failures (as newest_first_order).
  void add(std::string_view text);

  // The positions of the texts taken, counted over every text offered, in stable newest-first
  // order by compare_versions. `offered` holds every text offered, by position (those not taken
  // too, whatever they are), and must be the texts that were offered.
  std::vector<std::size_t> order(const std::vector<std::string_view>& offered);

private:
  struct Entry
  {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    // A listing is at most 64 MiB: its positions fit.
    std::uint32_t position = 0;
    bool whole = true;
    bool packed = false; // false for a text that is no version string
  };
  struct NewerFirst;

  // Sorts entries whose keys are all whole, in the order they were taken, newest first.
  static void sort_whole_keys(std::vector<Entry>& entries);

  std::vector<Entry> m_entries;
  std::size_t m_offered = 0;
};

} // namespace quarzel

#include <algorithm>

template <typename Compare> void quarzel::sort_newest_first(std::vector<std::string>& names, Compare compare)
{
  std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    return compare(a, b) > 0;
  });
}
