// Package names, version comparison and sorting. Each line of the input is a package name (and,
// for the round trip, a version). A name gives a version only when it is exactly the name the
// bootstrap builds for that version (file name or repository key), and then a part of it; a name
// the bootstrap builds gives back its version; the comparison is antisymmetric and transitive (a
// strict weak order) wherever it does not fail, and packed versions order as it does; the newest-first order
// of a listing is exactly a stable sort by that comparison, whenever no comparison fails.

#include "fuzz_support.h"

#include "common/constants.h"
#include "platform/errors.h"
#include "store/package_names.h"
#include "store/version_order.h"

#include <algorithm>
#include <numeric>
#include <optional>

namespace {

using quarzel::fuzz::require;

// Few enough that every pair and triple is cheap to check.
constexpr std::size_t k_max_names = 16;

// The sign of a comparison, or nothing when it fails.
std::optional<int> compare(std::string_view a, std::string_view b)
{
  try {
    const int order = quarzel::compare_versions(a, b);
    return (order > 0) - (order < 0);
  } catch (const quarzel::Error&) {
    return std::nullopt;
  }
}

bool inside(std::string_view part, const std::string& whole)
{
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// The version read from `name`, when it reads as a package name of either form.
std::optional<std::string> check_parse(const std::string& name)
{
  const std::string& series = quarzel::BOOTSTRAP_VERSION();
  const std::string& tag = quarzel::THIS_PLATFORM();
  const auto from_file = quarzel::version_of_package_file(name, tag);
  const auto from_key = quarzel::version_of_repository_key(name, series, tag);
  require(!from_file ||
              (inside(*from_file, name) && quarzel::package_file_name(std::string(*from_file), tag) == name),
          "a file name gives a version only when it is that version's file name");
  require(!from_key || (inside(*from_key, name) &&
                        quarzel::repository_key(std::string(*from_key), series, tag) == name),
          "a key gives a version only when it is that version's key");
  require(!(from_file && from_key), "no name is both a file name and a key");

  const std::string file = quarzel::package_file_name(name, tag);
  const std::string key = quarzel::repository_key(name, series, tag);
  require(quarzel::version_of_package_file(file, tag) == name, "a file name gives back its version");
  require(quarzel::version_of_repository_key(key, series, tag) == name, "a key gives back its version");
  if (from_file) {
    return std::string(*from_file);
  }
  if (from_key) {
    return std::string(*from_key);
  }
  return std::nullopt;
}

// Every triple: what is not newer than a not-newer one is not newer, and so on.
void check_order(const std::vector<std::string_view>& versions)
{
  const std::size_t n = versions.size();
  std::vector<std::optional<int>> order(n * n);
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = 0; b < n; ++b) {
      order[a * n + b] = compare(versions[a], versions[b]);
    }
  }
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = 0; b < n; ++b) {
      const auto ab = order[a * n + b];
      const auto ba = order[b * n + a];
      require(ab.has_value() == ba.has_value(), "a comparison fails both ways or neither");
      if (!ab) {
        continue;
      }
      require(*ab == -*ba, "the comparison is antisymmetric");
      const auto packed_a = quarzel::packed_version(versions[a]);
      const auto packed_b = quarzel::packed_version(versions[b]);
      if (packed_a && packed_b) {
        const auto packed = quarzel::compare_packed(*packed_a, *packed_b);
        require(!packed || (*packed > 0) - (*packed < 0) == *ab, "the packed forms order as the comparison");
      }
      require(a != b || *ab == 0, "a version equals itself");
      for (std::size_t c = 0; c < n; ++c) {
        const auto bc = order[b * n + c];
        const auto ac = order[a * n + c];
        if (!bc || !ac) {
          continue;
        }
        if (*ab <= 0 && *bc <= 0) {
          require(*ac <= 0, "not newer is transitive");
          require(*ac == 0 || *ab < 0 || *bc < 0, "equal is transitive");
          require(*ac < 0 || (*ab == 0 && *bc == 0), "older is transitive");
        }
      }
    }
  }
}

// The listing's newest-first order against a plain stable sort by compare_versions.
void check_sort(const std::vector<std::string_view>& versions)
{
  std::vector<std::size_t> expected(versions.size());
  std::iota(expected.begin(), expected.end(), std::size_t{0});
  bool fails = false;
  std::stable_sort(expected.begin(), expected.end(), [&](std::size_t a, std::size_t b) {
    const auto order = compare(versions[a], versions[b]);
    fails = fails || !order;
    return order.value_or(0) > 0;
  });
  std::optional<std::vector<std::size_t>> order;
  try {
    order = quarzel::newest_first_order(versions);
  } catch (const quarzel::Error&) {
  }
  if (fails) {
    return; // which comparison meets the invalid component depends on the sort
  }
  require(order.has_value(), "the order fails only where a comparison fails");
  require(*order == expected, "the newest-first order is a stable sort by compare_versions");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  auto names = quarzel::fuzz::split(quarzel::fuzz::text_of(data, size), '\n');
  names.resize(std::min(names.size(), k_max_names));
  std::vector<std::string> read_versions;
  for (const std::string& name : names) {
    if (auto version = check_parse(name)) {
      read_versions.push_back(std::move(*version));
    }
  }
  // The lines as versions themselves, and as the versions read from them.
  for (const auto* texts : {&names, &read_versions}) {
    const std::vector<std::string_view> versions(texts->begin(), texts->end());
    check_order(versions);
    check_sort(versions);
  }
  return 0;
}
