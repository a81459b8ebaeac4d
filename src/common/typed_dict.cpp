/*
 * Stores option values as text and ties each known key to a default and a check of its form
 * through one table, k_options. set finds the key's row, runs its check and hands an accepted
 * value to force_set, which does the storing; with_defaults goes straight to force_set. The typed
 * readers parse the stored text at each call, with the same parsers the boolean and byte count
 * checks use, so what those checks accept can be read back. A malformed value stored by force_set
 * reads as false or as the caller's fallback.
 */
#include "common/typed_dict.h"

#include "common/build_config.h"
#include "common/display_text.h"
#include "common/logging.h"
#include "common/text.h"
#include "common/url_text.h"
#include "common/version_pattern.h"
#include "platform/errors.h"
#include "platform/expected.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace quarzel {

namespace {

// The whole text must be digits that fit 64 bits. from_chars skips no blanks and takes no "+", and
// a "-" fails for an unsigned type.
std::optional<std::uint64_t> parse_whole_number(std::string_view text)
{
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The test of `end` refuses trailing text: "12MB" parses as 12 but stops at the "M". A number
  // too large is reported through `ec`.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// What a value must look like: accepted, or a description of what is wrong.
using ValueCheck = Expected<void> (*)(std::string_view key, std::string_view value);

// Lets a row without a rule still have a function to call, so check_value needs no test for null.
Expected<void> any_value(std::string_view, std::string_view)
{
  return {};
}

Expected<void> not_empty(std::string_view key, std::string_view value)
{
  if (value.empty()) {
    return unexpected(std::string(key) + " must not be empty");
  }
  return {};
}

Expected<void> log_level(std::string_view, std::string_view value)
{
  // log_level_named decides which names count; the list in the message is separate text and has to
  // be kept in step with it.
  if (!log_level_named(value)) {
    return unexpected("log_level must be DEBUG, INFO, WARNING, ERROR or CRITICAL, not \"" +
                      display_text(value) + "\"");
  }
  return {};
}

// Empty text is refused here, although get_bool reads it as false.
Expected<void> boolean(std::string_view key, std::string_view value)
{
  if (!TypedDict::parse_bool(value)) {
    return unexpected(std::string(key) + " must be true or false (yes/no, on/off, 1/0), not \"" +
                      display_text(value) + "\"");
  }
  return {};
}

// Zero passes; "1e9" does not, because parsing stops at the "e".
Expected<void> byte_count(std::string_view key, std::string_view value)
{
  if (!parse_whole_number(value)) {
    return unexpected(std::string(key) + " must be a whole number of bytes, not \"" + display_text(value) +
                      "\"");
  }
  return {};
}

// Base URLs separated by white space, each beginning with a scheme and "://": a mirror written
// without one would only show up as a failed request of every run.
Expected<void> url_list(std::string_view key, std::string_view value)
{
  // Blank text has no items and is accepted, which the option's empty default relies on.
  for (const std::string_view url : split_white_space(value)) {
    const auto scheme_end = url.find("://");
    // Only the form of the scheme's name is checked, not which scheme it is. "://host" fails
    // because the name before the separator is empty.
    if (scheme_end == std::string_view::npos || !is_scheme_name(url.substr(0, scheme_end))) {
      return unexpected(std::string(key) +
                        " must hold URLs separated by white space, each beginning with its scheme "
                        "(https://, http:// or file://), not \"" +
                        display_url(url) + "\"");
    }
  }
  return {};
}

struct OptionDefinition
{
  std::string_view key;
  // Stored by with_defaults without running `check`, so a default of the wrong form raises no
  // error there.
  std::string_view default_value;
  ValueCheck check;
};

// The options the bootstrap reads: adding one is one row here (and its OPTION_ name).
constexpr std::array k_options{
    OptionDefinition{OPTION_LOG_BOOTSTRAP_FILE, "~/.quarzel/log_bootstrap", not_empty},
    OptionDefinition{OPTION_LOG_LEVEL, "INFO", log_level},
    OptionDefinition{OPTION_NOUP, "false", boolean},
    OptionDefinition{OPTION_VERSION, "", TypedDict::check_version},
    OptionDefinition{OPTION_REPOSITORY_BASE_URL, QUARZEL_DEFAULT_REPOSITORY_URL, not_empty},
    OptionDefinition{OPTION_REPOSITORY_MIRROR_URLS, "", url_list},
    OptionDefinition{OPTION_S3_ENDPOINT_HOST, "s3.us-west-2.amazonaws.com", any_value},
    OptionDefinition{OPTION_S3_ENDPOINT_URL, "https://s3-us-west-2.amazonaws.com", any_value},
    OptionDefinition{OPTION_MAX_PACKAGE_SIZE, "1073741824", byte_count},
};

// The match is exact, case included: "Log_Level" is an unknown key. The pointer leads into the
// constant table and stays valid for the whole run.
const OptionDefinition* find_option(std::string_view key)
{
  for (const auto& option : k_options) {
    if (option.key == key) {
      return &option;
    }
  }
  return nullptr;
}

} // namespace

std::uint64_t default_max_package_size()
{
  // The table holds this key, with a whole number: neither fallback is ever taken.
  const OptionDefinition* option = find_option(OPTION_MAX_PACKAGE_SIZE);
  return option == nullptr ? 0 : parse_whole_number(option->default_value).value_or(0);
}

TypedDict TypedDict::with_defaults()
{
  TypedDict options;
  for (const auto& option : k_options) {
    options.force_set(option.key, std::string(option.default_value));
  }
  return options;
}

bool TypedDict::is_known_key(std::string_view key)
{
  return find_option(key) != nullptr;
}

std::vector<std::string_view> TypedDict::known_keys()
{
  std::vector<std::string_view> keys;
  for (const auto& option : k_options) {
    keys.push_back(option.key);
  }
  return keys;
}

// The check comes before the store, so when this throws, the key keeps the value it had.
void TypedDict::set(std::string_view key, std::string value)
{
  if (const auto checked = check_value(key, value); !checked) {
    throw Error(checked.error());
  }
  force_set(key, std::move(value));
}

// Replaces an earlier value of the same key, so sources applied one after another must go from
// lowest to highest priority.
void TypedDict::force_set(std::string_view key, std::string value)
{
  m_values.insert_or_assign(std::string(key), std::move(value));
}

std::optional<std::string> TypedDict::get(std::string_view key) const
{
  // The map's std::less<> comparator lets a string_view be looked up without building a
  // std::string.
  if (auto it = m_values.find(key); it != m_values.end()) {
    return it->second;
  }
  return std::nullopt;
}

// An absent key and one stored as empty text look the same here; get or contains tells them apart.
std::string TypedDict::get_string(std::string_view key) const
{
  return get(key).value_or("");
}

bool TypedDict::get_bool(std::string_view key) const
{
  return parse_bool(get_string(key)).value_or(false);
}

// A stored "0" is returned as 0; text that overflows 64 bits gives `fallback`.
std::uint64_t TypedDict::get_uint(std::string_view key, std::uint64_t fallback) const
{
  return parse_whole_number(get_string(key)).value_or(fallback);
}

bool TypedDict::contains(std::string_view key) const
{
  return m_values.find(key) != m_values.end();
}

// Case is ignored but blanks are not trimmed: "Yes" is true, while " yes" is nothing. Callers need
// nothing kept apart from false, since the boolean check turns it into an error.
std::optional<bool> TypedDict::parse_bool(std::string_view value)
{
  const std::string text = to_lower(value);
  if (text == "true" || text == "yes" || text == "on" || text == "1") {
    return true;
  }
  if (text == "false" || text == "no" || text == "off" || text == "0") {
    return false;
  }
  return std::nullopt;
}

// `name` only goes into the message. "1.2.27" and "7" pass; "1." and "1..2" fail, since each dot
// needs a digit on both sides.
Expected<void> TypedDict::check_version(std::string_view name, std::string_view value)
{
  // The version names a directory of the store and is cut into package names: only the form the
  // store gives its version directories, never a name of its own files ("downloadlck") or a path.
  if (value.empty() || VersionPattern::full_match(value)) {
    return {};
  }
  return unexpected(std::string(name) +
                    " must be a version (digits separated by dots, such as 1.2.27), not \"" +
                    display_text(value) + "\"");
}

Expected<void> TypedDict::check_value(std::string_view key, std::string_view value)
{
  const OptionDefinition* option = find_option(key);
  if (option == nullptr) {
    return {};
  }
  // Calls through the row's pointer without a test, so each row of k_options must name a check.
  return option->check(key, value);
}

} // namespace quarzel
