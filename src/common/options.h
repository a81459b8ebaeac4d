#pragma once

#include "platform/expected.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
inline constexpr const char* OPTION_RELEASE_MANIFEST = "release_manifest";

// The largest options file that is read, in bytes (a whole number of MiB).
inline constexpr std::size_t MAX_OPTIONS_FILE_SIZE = std::size_t{1} << 20;

// The values of the options the bootstrap reads, one member per key of the options' table.
struct Options
{
  // Every member at its key's default, from the options' table.
  Options();

  std::string log_bootstrap_file;
  std::string log_level;
  bool noup{};
  // Nothing when the option is empty: the newest version.
  std::optional<std::string> version;
  std::string repository_base_url;
  std::vector<std::string> repository_mirror_urls;
  std::string s3_endpoint_host;
  std::string s3_endpoint_url;
  std::uint64_t max_package_size{};
  // release_manifest = required: no base is used without a release manifest that verifies, from the
  // first run on (if-offered: once one has been accepted for the series and platform).
  bool release_manifest_required{};
};

// The bound on the bytes of one package when the options set none (1 GiB): the default of
// OPTION_MAX_PACKAGE_SIZE in the options' table, which is checked to give this value.
inline constexpr std::uint64_t DEFAULT_MAX_PACKAGE_SIZE = std::uint64_t{1} << 30;

// Where an option's value came from ("FILE:LINE", "-o" or what else set it) and the text it was
// given as: --bootstrap-status shows the value as written, not as read.
struct OptionSource
{
  std::string where;
  std::string text;

  bool operator==(const OptionSource&) const = default;
};

// The source of each option's value, by key. A key absent from it has its built-in default.
using OptionSources = std::map<std::string, OptionSource, std::less<>>;

// A key the bootstrap reads and the text of its built-in default.
struct OptionDefault
{
  std::string_view key;
  std::string_view text;
};

// The keys the bootstrap reads, in the order of the options' table, with their defaults.
std::vector<OptionDefault> option_defaults();

// Checks a version to run, given as `name` (the version option, or -v): accepted for a version
// string or empty text (no version), else a description of what is wrong.
Expected<void> check_version(std::string_view name, std::string_view value);

// The options as read, and the files they were read from, in order.
struct LoadedOptions
{
  Options options;
  std::vector<std::string> files;
};

// Builds the options from, in rising priority: built-in defaults, PACKAGE_ROOT/quarzel.cnf, the
// system's options file (platform::system_options_file), ~/.quarzel/config, the --config file and
// the -o overrides in order. Fails naming the file and line (or the override) on an INI syntax
// error, an override without "=", or a known key with a value of the wrong form; and naming the
// file when a file to read is not a regular file (links followed), is larger than
// MAX_OPTIONS_FILE_SIZE or cannot be read. A default, system or user file that does not exist is
// skipped. `sources`, when given, learns where each value came from.
Expected<LoadedOptions> initialize_options(const std::optional<std::filesystem::path>& config_file,
                                           const std::vector<std::string>& overrides,
                                           bool validation,
                                           OptionSources* sources = nullptr);

// Same, with the default and user files given explicitly (for tests).
Expected<LoadedOptions> initialize_options_from(const std::vector<std::filesystem::path>& optional_files,
                                                const std::optional<std::filesystem::path>& config_file,
                                                const std::vector<std::string>& overrides,
                                                OptionSources* sources = nullptr);

// Applies the [options] section of one options file's text to `options`. Fails naming `source`
// and the line on a syntax error, a bad value for a known key, or a known key's value continued
// on a line indented deeper than the key; other sections and unknown keys are ignored.
Expected<void> read_options_text(Options& options,
                                 std::string_view text,
                                 const std::string& source,
                                 OptionSources* sources = nullptr);

// Expands a leading "~" to the user's home directory.
std::filesystem::path expand_user(const std::string& path);

} // namespace quarzel
