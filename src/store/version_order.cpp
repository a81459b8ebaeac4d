#include "store/version_order.h"

#include "common/display_text.h"
#include "platform/errors.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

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

// The packed form of a version, written component by component.
class VersionPacker
{
public:
  // Values from this one on take more than 13 hexadecimal digits: tags 1 to 14 count those up to
  // 13, and 15 stands for every larger value.
  static constexpr std::uint64_t k_value_limit = std::uint64_t{1} << 52;
  static constexpr std::uint64_t k_large_tag = 15;

  void add(std::uint64_t value)
  {
    if (!m_whole) {
      return;
    }
    if (value >= k_value_limit) {
      // Newer than any smaller value; how much larger, the walk tells.
      append(k_large_tag, 4);
      m_whole = false;
      return;
    }
    const auto digits = static_cast<unsigned>(std::bit_width(value) + 3) / 4;
    append((std::uint64_t{digits + 1} << (4 * digits)) | value, 4 + 4 * digits);
  }

  // The components from the leftmost bit on (a version string has at least one).
  PackedVersion packed() const
  {
    const Bits aligned = m_bits << (128 - m_used);
    return {static_cast<std::uint64_t>(aligned >> 64), static_cast<std::uint64_t>(aligned), m_whole};
  }

private:
  __extension__ typedef unsigned __int128 Bits;

  // Appends the `width` (at most 60) low bits of `field`, or as many of its leading bits as fit.
  void append(std::uint64_t field, unsigned width)
  {
    const unsigned room = 128 - m_used;
    if (width > room) {
      field >>= width - room;
      width = room;
      m_whole = false;
    }
    m_bits = (m_bits << width) | field;
    m_used += width;
  }

  Bits m_bits = 0;
  unsigned m_used = 0;
  bool m_whole = true;
};

// One pass over a text: whether it is a version string and, when it is, its packed form, so that
// a listing reads each of its thousands of names once.
std::optional<PackedVersion> read_version(std::string_view text)
{
  VersionPacker packer;
  std::uint64_t value = 0;
  bool in_digits = false;
  for (const char c : text) {
    const auto digit = static_cast<unsigned>(static_cast<unsigned char>(c)) - unsigned{'0'};
    if (digit < 10) {
      // Past the limit the value no longer matters (the component is large); below it nothing
      // overflows.
      if (value < VersionPacker::k_value_limit) {
        value = value * 10 + digit;
      }
      in_digits = true;
    } else if (c == '.' && in_digits) {
      packer.add(value);
      value = 0;
      in_digits = false;
    } else {
      return std::nullopt;
    }
  }
  if (!in_digits) {
    return std::nullopt;
  }
  packer.add(value);
  return packer.packed();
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

int compare_keys(const PackedVersion& a, const PackedVersion& b)
{
  if (a.high != b.high) {
    return a.high < b.high ? -1 : 1;
  }
  if (a.low != b.low) {
    return a.low < b.low ? -1 : 1;
  }
  return 0;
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

std::optional<PackedVersion> packed_version(std::string_view version)
{
  return read_version(version);
}

std::optional<int> compare_packed(const PackedVersion& a, const PackedVersion& b)
{
  const int order = compare_keys(a, b);
  if (order == 0 && !(a.whole && b.whole)) {
    return std::nullopt;
  }
  return order;
}

std::vector<std::size_t> newest_first_order(const std::vector<std::string_view>& versions)
{
  NewestFirstSort sort;
  sort.reserve(versions.size());
  for (const std::string_view version : versions) {
    sort.add(version);
  }
  return sort.order(versions);
}

void NewestFirstSort::reserve(std::size_t count)
{
  m_entries.reserve(count);
}

bool NewestFirstSort::add_version_string(std::string_view version)
{
  const auto key = read_version(version);
  const auto position = static_cast<std::uint32_t>(m_offered++);
  if (!key) {
    return false;
  }
  m_entries.push_back({key->high, key->low, position, key->whole, true});
  return true;
}

void NewestFirstSort::add(std::string_view text)
{
  if (!add_version_string(text)) {
    m_entries.push_back({0, 0, static_cast<std::uint32_t>(m_offered - 1), false, false});
  }
}

// Newer first; equal versions by position, as a stable sort leaves them.
struct NewestFirstSort::NewerFirst
{
  const std::vector<std::string_view>& offered;

  bool operator()(const Entry& a, const Entry& b) const
  {
    int order = 0;
    if (a.packed && b.packed) {
      order = compare_keys({a.high, a.low, a.whole}, {b.high, b.low, b.whole});
      if (order == 0 && !(a.whole && b.whole)) {
        order = compare_versions(offered[a.position], offered[b.position]);
      }
    } else {
      order = compare_versions(offered[a.position], offered[b.position]);
    }
    return order != 0 ? order > 0 : a.position < b.position;
  }
};

// A stable sort by the keys alone is a least-significant-digit radix sort: one counting pass per
// byte of the keys, from the last, skipping the bytes in which no two keys differ (the series'
// components, say). Equal keys keep the order they were taken in, which is the positions' order. A
// shuffled listing of 100,000 versions took std::sort some 30 M instructions.
void NewestFirstSort::sort_whole_keys(std::vector<Entry>& entries)
{
  std::uint64_t high_bits = 0;
  std::uint64_t low_bits = 0;
  for (const Entry& entry : entries) {
    high_bits |= entry.high ^ entries.front().high;
    low_bits |= entry.low ^ entries.front().low;
  }
  std::vector<Entry> moved(entries.size());
  for (unsigned pass = 0; pass < 16; ++pass) {
    const bool low = pass < 8;
    const unsigned shift = 8 * (pass % 8);
    if ((((low ? low_bits : high_bits) >> shift) & 0xFFU) == 0) {
      continue;
    }
    // Newest first: the larger byte comes first.
    const auto slot = [&](const Entry& entry) {
      return 0xFFU - static_cast<unsigned>(((low ? entry.low : entry.high) >> shift) & 0xFFU);
    };
    std::array<std::size_t, 257> starts{};
    for (const Entry& entry : entries) {
      ++starts[slot(entry) + 1];
    }
    for (std::size_t i = 1; i < starts.size(); ++i) {
      starts[i] += starts[i - 1];
    }
    for (const Entry& entry : entries) {
      moved[starts[slot(entry)]++] = entry;
    }
    entries.swap(moved);
  }
}

std::vector<std::size_t> NewestFirstSort::order(const std::vector<std::string_view>& offered)
{
  const NewerFirst newer{offered};
  if (std::all_of(m_entries.begin(), m_entries.end(), [](const Entry& entry) { return entry.packed; })) {
    // Every comparison is then a total order that the positions complete, so an unstable sort gives
    // the stable order. An index is usually written in order, oldest or newest first: such a
    // listing needs no sort.
    const auto not_newer = [&](const Entry& a, const Entry& b) { return !newer(b, a); };
    if (std::is_sorted(m_entries.begin(), m_entries.end(), newer)) {
      // Newest first already.
    } else if (std::adjacent_find(m_entries.begin(), m_entries.end(), not_newer) == m_entries.end()) {
      // Oldest first, no two alike.
      std::reverse(m_entries.begin(), m_entries.end());
    } else if (std::all_of(
                   m_entries.begin(), m_entries.end(), [](const Entry& entry) { return entry.whole; })) {
      sort_whole_keys(m_entries);
    } else {
      std::sort(m_entries.begin(), m_entries.end(), newer);
    }
  } else {
    // Comparisons with a text that is no version string are the walk's, failures included, in the
    // order a stable sort makes them.
    std::stable_sort(m_entries.begin(), m_entries.end(), newer);
  }
  std::vector<std::size_t> order;
  order.reserve(m_entries.size());
  for (const Entry& entry : m_entries) {
    order.push_back(entry.position);
  }
  return order;
}

} // namespace quarzel
