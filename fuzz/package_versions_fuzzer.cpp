// Package names, version comparison and sorting. Each line of the input is a package name (and,
// for the round trip, a version). The version cut out of a name is a part of it or "0", and the
// cut of a name the bootstrap builds gives back its version; the comparison is antisymmetric and
// transitive (a strict weak order) wherever it does not fail; the newest-first order of a listing
// is exactly a stable sort by that comparison, whenever no comparison fails.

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

std::optional<int> compare_names(const std::string& a, const std::string& b)
{
  try {
    const int order =
        quarzel::compare_versions_in_names(a, b, quarzel::BOOTSTRAP_VERSION(), quarzel::THIS_PLATFORM());
    return (order > 0) - (order < 0);
  } catch (const quarzel::Error&) {
    return std::nullopt;
  }
}

void check_cut(const std::string& name)
{
  const quarzel::VersionCut cut(quarzel::BOOTSTRAP_VERSION(), quarzel::THIS_PLATFORM());
  const std::string_view version = cut(name);
  require(version == quarzel::version_in_name(name, quarzel::BOOTSTRAP_VERSION(), quarzel::THIS_PLATFORM()),
          "both cuts agree");
  require(version.empty() || version == "0" ||
              (version.data() >= name.data() && version.data() + version.size() <= name.data() + name.size()),
          "a version is a part of its name, or 0");
  // Versions are cut by characters: one that begins inside a character (a UTF-8 continuation byte
  // first) cannot be told apart from the dash before it.
  if (!name.empty() && (static_cast<unsigned char>(name.front()) & 0xC0U) == 0x80U) {
    return;
  }
  const std::string file = quarzel::package_file_name(name, quarzel::THIS_PLATFORM());
  const std::string key =
      quarzel::repository_key(name, quarzel::BOOTSTRAP_VERSION(), quarzel::THIS_PLATFORM());
  require(cut(file) == name && cut(key) == name, "a package name gives back its version");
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
  std::vector<std::string> cut_versions;
  for (const std::string& name : names) {
    check_cut(name);
    cut_versions.push_back(
        quarzel::version_in_name(name, quarzel::BOOTSTRAP_VERSION(), quarzel::THIS_PLATFORM()));
  }
  for (std::size_t a = 0; a < names.size(); ++a) {
    for (std::size_t b = 0; b < names.size(); ++b) {
      require(compare_names(names[a], names[b]) == compare(cut_versions[a], cut_versions[b]),
              "package names compare as their versions");
    }
  }
  // The lines as versions themselves, and as the versions cut out of them.
  for (const auto* texts : {&names, &cut_versions}) {
    const std::vector<std::string_view> versions(texts->begin(), texts->end());
    check_order(versions);
    check_sort(versions);
  }
  return 0;
}
