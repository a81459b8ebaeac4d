#pragma once

#include <cstddef>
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

// The positions of `versions` in stable newest-first order by compare_versions, with the same
// comparisons and the same failures; each version is read once, not at every comparison (a listing
// holds thousands).
std::vector<std::size_t> newest_first_order(const std::vector<std::string_view>& versions);

} // namespace quarzel

#include <algorithm>

template <typename Compare> void quarzel::sort_newest_first(std::vector<std::string>& names, Compare compare)
{
  std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    return compare(a, b) > 0;
  });
}
