#pragma once

#include "platform/expected.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarzel {

// Option keys, as users write them in the [options] section and in -o key=value.
inline constexpr const char* OPTION_LOG_BOOTSTRAP_FILE = "log_bootstrap_file";
inline constexpr const char* OPTION_LOG_LEVEL = "log_level";
inline constexpr const char* OPTION_NOUP = "noup";
inline constexpr const char* OPTION_VERSION = "version";
inline constexpr const char* OPTION_REPOSITORY_BASE_URL = "repository_base_url";
inline constexpr const char* OPTION_REPOSITORY_MIRROR_URLS = "repository_mirror_urls";
inline constexpr const char* OPTION_S3_ENDPOINT_HOST = "s3_endpoint_host";
inline constexpr const char* OPTION_S3_ENDPOINT_URL = "s3_endpoint_url";
inline constexpr const char* OPTION_MAX_PACKAGE_SIZE = "max_package_size";

// The bound on the bytes of one package when the options set none: the default of
// OPTION_MAX_PACKAGE_SIZE in the options' table.
std::uint64_t default_max_package_size();

// The options map. Values are kept as text; the typed readers interpret them. set() checks
// that a known key gets a value of its form, force_set() stores without checking.
class TypedDict
{
public:
  // An empty map (no defaults): what cli_output gets when the options could not be built.
  TypedDict() = default;

  // A map holding every key with its built-in default.
  static TypedDict with_defaults();

  // Store a value. Throws Error when a known key gets a value of the wrong form.
  void set(std::string_view key, std::string value);
  // Store a value without any check.
  void force_set(std::string_view key, std::string value);

  // The raw value, or nothing when the key is absent.
  std::optional<std::string> get(std::string_view key) const;
  // The value as text; empty text when absent.
  std::string get_string(std::string_view key) const;
  // The value as a boolean (true/false, yes/no, on/off, 1/0, any case); false when absent or empty.
  bool get_bool(std::string_view key) const;
  // The value as a whole number; `fallback` when absent or not a number.
  std::uint64_t get_uint(std::string_view key, std::uint64_t fallback) const;

  bool contains(std::string_view key) const;

  // True for the keys the bootstrap reads; every other key of a shared options file is the client's.
  static bool is_known_key(std::string_view key);
  // The keys the bootstrap reads, in the order of their table.
  static std::vector<std::string_view> known_keys();

  // Checks a value's form for a known key: accepted (any value of an unknown key), or a
  // description of what is wrong.
  static Expected<void> check_value(std::string_view key, std::string_view value);
  // Parses a boolean text; nothing when it is not one.
  static std::optional<bool> parse_bool(std::string_view value);
  // Checks a version to run, given as `name` (the version option, or -v): accepted for a version
  // string or empty text (no version), else a description of what is wrong.
  static Expected<void> check_version(std::string_view name, std::string_view value);

private:
  std::map<std::string, std::string, std::less<>> m_values;
};

} // namespace quarzel
