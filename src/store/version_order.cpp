#include "store/version_order.h"

#include "common/errors.h"

#include <fmt/format.h>

namespace quarzel {

namespace {

// Hands out a version's components one by one, left to right, without copying them.
class Components
{
public:
  explicit Components(std::string_view version) : m_rest(version) {}

  // The next component into `component`; false once every component has been handed out.
  bool next(std::string_view& component)
  {
    if (m_done) {
      return false;
    }
    const std::size_t dot = m_rest.find('.');
    if (dot == std::string_view::npos) {
      component = m_rest;
      m_done = true;
      return true;
    }
    component = m_rest.substr(0, dot);
    m_rest.remove_prefix(dot + 1);
    return true;
  }

private:
  std::string_view m_rest;
  bool m_done = false;
};

// The component's digits without leading zeros; an empty component stands for 0. Versions taken
// from package names can hold anything, so a component is checked only when the walk reaches it.
std::string_view numeric_digits(std::string_view component, std::string_view version)
{
  // One pass both checks the digits and finds the first significant one.
  std::size_t first_significant = component.size();
  for (std::size_t i = 0; i < component.size(); ++i) {
    const char c = component[i];
    if (c < '0' || c > '9') {
      throw Error(fmt::format("Invalid version component '{}' in version '{}'", component, version));
    }
    if (c != '0' && first_significant == component.size()) {
      first_significant = i;
    }
  }
  return component.substr(first_significant);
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
  Components a_components(a);
  Components b_components(b);
  std::string_view a_component;
  std::string_view b_component;
  while (true) {
    const bool a_has = a_components.next(a_component);
    const bool b_has = b_components.next(b_component);
    if (!a_has || !b_has) {
      // Equal so far: the one with more components is newer.
      return a_has == b_has ? 0 : (a_has ? 1 : -1);
    }
    const auto a_number = numeric_digits(a_component, a);
    const auto b_number = numeric_digits(b_component, b);
    if (const int order = compare_numbers(a_number, b_number); order != 0) {
      return order;
    }
  }
}

int _cmp_version_dirs(std::string_view a, std::string_view b)
{
  return compare_versions(a, b);
}

} // namespace quarzel
