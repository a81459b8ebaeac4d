#include "store/version_order.h"

#include "common/errors.h"

#include <fmt/format.h>

#include <algorithm>

namespace quarzel {

namespace {

std::vector<std::string_view> split_components(std::string_view version)
{
  std::vector<std::string_view> components;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = version.find('.', start);
    if (dot == std::string_view::npos) {
      components.push_back(version.substr(start));
      return components;
    }
    components.push_back(version.substr(start, dot - start));
    start = dot + 1;
  }
}

// The component's digits without leading zeros; an empty component stands for 0. Versions taken
// from package names can hold anything, so a component is checked only when the walk reaches it.
std::string_view numeric_digits(std::string_view component, std::string_view version)
{
  const bool all_digits =
      std::all_of(component.begin(), component.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!all_digits) {
    throw Error(fmt::format("Invalid version component '{}' in version '{}'", component, version));
  }
  const std::size_t first_significant = component.find_first_not_of('0');
  return first_significant == std::string_view::npos ? std::string_view()
                                                     : component.substr(first_significant);
}

// Compares digit strings by value, however many digits they have.
int compare_numbers(std::string_view a, std::string_view b)
{
  if (a.size() != b.size()) {
    return a.size() < b.size() ? -1 : 1;
  }
  const int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

} // namespace

int compare_versions(std::string_view a, std::string_view b)
{
  const auto a_components = split_components(a);
  const auto b_components = split_components(b);
  const std::size_t shared = std::min(a_components.size(), b_components.size());
  for (std::size_t i = 0; i < shared; ++i) {
    const auto a_number = numeric_digits(a_components[i], a);
    const auto b_number = numeric_digits(b_components[i], b);
    if (const int order = compare_numbers(a_number, b_number); order != 0) {
      return order;
    }
  }
  if (a_components.size() == b_components.size()) {
    return 0;
  }
  return a_components.size() < b_components.size() ? -1 : 1;
}

int _cmp_version_dirs(std::string_view a, std::string_view b)
{
  return compare_versions(a, b);
}

} // namespace quarzel
