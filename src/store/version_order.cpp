#include "store/version_order.h"

#include "common/display_text.h"
#include "platform/errors.h"

#include <fmt/format.h>

#include <cstdint>
#include <numeric>

namespace quarzel {

namespace {

// One component as the comparison needs it: its digits without leading zeros (an empty component
// stands for 0), or not a number. Versions taken from package names can hold anything, so an
// invalid component fails only when a comparison reaches it.
struct Component
{
  std::string_view text;
  std::string_view digits;
  bool numeric = true;
};

Component read_component(std::string_view text)
{
  // One pass both checks the digits and finds the first significant one.
  std::size_t first_significant = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') {
      return {text, {}, false};
    }
    if (c != '0' && first_significant == text.size()) {
      first_significant = i;
    }
  }
  return {text, text.substr(first_significant), true};
}

// Hands out a version's components one by one, left to right, without copying them.
class SplitComponents
{
public:
  explicit SplitComponents(std::string_view version) : m_version(version), m_rest(version) {}

  std::string_view version() const { return m_version; }

  // The next component into `component`; false once every component has been handed out.
  bool next(Component& component)
  {
    if (m_done) {
      return false;
    }
    const std::size_t dot = m_rest.find('.');
    if (dot == std::string_view::npos) {
      component = read_component(m_rest);
      m_done = true;
      return true;
    }
    component = read_component(m_rest.substr(0, dot));
    m_rest.remove_prefix(dot + 1);
    return true;
  }

private:
  std::string_view m_version;
  std::string_view m_rest;
  bool m_done = false;
};

// Versions of at most four components, each a decimal number below 32768 without leading zeros
// ("0" itself allowed), packed into one number that orders exactly as the versions do: the
// components from the left, 15 bits each, missing ones as 0, then the number of components (a
// version with more components is newer when the others are equal, and its extra ones are at
// least 0). Nearly every published version has this form; the others are compared by the walk.
constexpr std::size_t k_packed_components = 4;
constexpr std::uint64_t k_packed_limit = 1U << 15;

// 0 (never a key: every key counts at least one component) for a version of another form.
std::uint64_t packed_key(std::string_view version)
{
  std::uint64_t key = 0;
  std::size_t count = 0;
  SplitComponents split(version);
  for (Component component; split.next(component); ++count) {
    const std::string_view text = component.text;
    if (count == k_packed_components || !component.numeric || text.empty() || text.size() > 5 ||
        (text.size() > 1 && text.front() == '0')) {
      return 0;
    }
    std::uint64_t number = 0;
    for (const char digit : text) {
      number = number * 10 + static_cast<std::uint64_t>(digit - '0');
    }
    if (number >= k_packed_limit) {
      return 0;
    }
    key |= number << (64 - 15 * (count + 1));
  }
  return key | count;
}

const Component& checked(const Component& component, std::string_view version)
{
  if (!component.numeric) {
    throw Error(fmt::format("Invalid version component '{}' in version '{}'",
                            display_text(component.text),
                            display_text(version)));
  }
  return component;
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

// The ordering itself, over either source of components.
template <typename Components> int compare_walk(Components a, Components b)
{
  Component a_component;
  Component b_component;
  while (true) {
    const bool a_has = a.next(a_component);
    const bool b_has = b.next(b_component);
    if (!a_has || !b_has) {
      // Equal so far: the one with more components is newer.
      return a_has == b_has ? 0 : (a_has ? 1 : -1);
    }
    const std::string_view a_number = checked(a_component, a.version()).digits;
    const std::string_view b_number = checked(b_component, b.version()).digits;
    if (const int order = compare_numbers(a_number, b_number); order != 0) {
      return order;
    }
  }
}

} // namespace

int compare_versions(std::string_view a, std::string_view b)
{
  return compare_walk(SplitComponents(a), SplitComponents(b));
}

int compare_version_dirs(std::string_view a, std::string_view b)
{
  return compare_versions(a, b);
}

std::vector<std::size_t> newest_first_order(const std::vector<std::string_view>& versions)
{
  std::vector<std::uint64_t> keys;
  keys.reserve(versions.size());
  for (const std::string_view version : versions) {
    keys.push_back(packed_key(version));
  }
  std::vector<std::size_t> order(versions.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (keys[a] != 0 && keys[b] != 0) {
      return keys[a] > keys[b];
    }
    return compare_walk(SplitComponents(versions[a]), SplitComponents(versions[b])) > 0;
  });
  return order;
}

} // namespace quarzel
