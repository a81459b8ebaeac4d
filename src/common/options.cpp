#include "common/options.h"

#include "common/build_config.h"
#include "common/constants.h"
#include "common/display_text.h"
#include "common/ini_reader.h"
#include "common/logging.h"
#include "common/text.h"
#include "common/url_text.h"
#include "common/version_pattern.h"
#include "platform/errors.h"
#include "platform/safe_files.h"
#include "platform/system_info.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace quarzel {

namespace {

std::optional<std::uint64_t> parse_whole_number(std::string_view text)
{
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// A boolean text (true/false, yes/no, on/off, 1/0, any case); nothing when it is not one.
std::optional<bool> parse_bool(std::string_view value)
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

// What a value must look like: accepted, or a description of what is wrong. A value it echoes goes
// through display_url, whatever the key: any value may be, or hold, a URL with credentials.
using ValueCheck = Expected<void> (*)(std::string_view key, std::string_view value);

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
  if (!log_level_named(value)) {
    return unexpected("log_level must be DEBUG, INFO, WARNING, ERROR or CRITICAL, not \"" +
                      display_url(value) + "\"");
  }
  return {};
}

Expected<void> boolean(std::string_view key, std::string_view value)
{
  if (!parse_bool(value)) {
    return unexpected(std::string(key) + " must be true or false (yes/no, on/off, 1/0), not \"" +
                      display_url(value) + "\"");
  }
  return {};
}

Expected<void> byte_count(std::string_view key, std::string_view value)
{
  if (!parse_whole_number(value)) {
    return unexpected(std::string(key) + " must be a whole number of bytes, not \"" + display_url(value) +
                      "\"");
  }
  return {};
}

// Base URLs separated by white space, each beginning with a scheme and "://": a mirror written
// without one would only show up as a failed request of every run.
Expected<void> url_list(std::string_view key, std::string_view value)
{
  for (const std::string_view url : split_white_space(value)) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || !is_scheme_name(url.substr(0, scheme_end))) {
      return unexpected(std::string(key) +
                        " must hold URLs separated by white space, each beginning with its scheme "
                        "(https://, http:// or file://), not \"" +
                        display_url(url) + "\"");
    }
  }
  return {};
}

Expected<void> manifest_requirement(std::string_view key, std::string_view value)
{
  if (value != "if-offered" && value != "required") {
    return unexpected(std::string(key) + " must be if-offered or required, not \"" + display_url(value) +
                      "\"");
  }
  return {};
}

// How a checked value goes into its member.
using ValueStore = void (*)(Options& options, std::string_view value);

template <std::string Options::*member> void store_text(Options& options, std::string_view value)
{
  options.*member = std::string(value);
}

void store_noup(Options& options, std::string_view value)
{
  options.noup = parse_bool(value).value_or(false);
}

void store_version(Options& options, std::string_view value)
{
  options.version = value.empty() ? std::nullopt : std::optional<std::string>(value);
}

void store_mirror_urls(Options& options, std::string_view value)
{
  options.repository_mirror_urls.clear();
  for (const std::string_view url : split_white_space(value)) {
    options.repository_mirror_urls.emplace_back(url);
  }
}

void store_max_package_size(Options& options, std::string_view value)
{
  options.max_package_size = parse_whole_number(value).value_or(0);
}

void store_release_manifest(Options& options, std::string_view value)
{
  options.release_manifest_required = value == "required";
}

struct OptionDefinition
{
  std::string_view key;
  std::string_view default_value;
  ValueCheck check;
  ValueStore store;
};

// The default's text, as --bootstrap-status shows it, and its value for a download built without
// the options.
constexpr std::string_view k_default_max_package_size = "1073741824";

constexpr std::uint64_t digits_value(std::string_view digits)
{
  std::uint64_t value = 0;
  for (const char digit : digits) {
    value = value * 10 + static_cast<std::uint64_t>(digit - '0');
  }
  return value;
}
static_assert(digits_value(k_default_max_package_size) == DEFAULT_MAX_PACKAGE_SIZE);

// The options the bootstrap reads: adding one is one row here, its OPTION_ name and its member.
constexpr std::array k_options{
    OptionDefinition{OPTION_LOG_BOOTSTRAP_FILE,
                     "~/.quarzel/log_bootstrap",
                     not_empty,
                     store_text<&Options::log_bootstrap_file>},
    OptionDefinition{OPTION_LOG_LEVEL, "INFO", log_level, store_text<&Options::log_level>},
    OptionDefinition{OPTION_NOUP, "false", boolean, store_noup},
    OptionDefinition{OPTION_VERSION, "", check_version, store_version},
    OptionDefinition{OPTION_REPOSITORY_BASE_URL,
                     QUARZEL_DEFAULT_REPOSITORY_URL,
                     not_empty,
                     store_text<&Options::repository_base_url>},
    OptionDefinition{OPTION_REPOSITORY_MIRROR_URLS, "", url_list, store_mirror_urls},
    OptionDefinition{OPTION_S3_ENDPOINT_HOST,
                     "s3.us-west-2.amazonaws.com",
                     any_value,
                     store_text<&Options::s3_endpoint_host>},
    OptionDefinition{OPTION_S3_ENDPOINT_URL,
                     "https://s3-us-west-2.amazonaws.com",
                     any_value,
                     store_text<&Options::s3_endpoint_url>},
    OptionDefinition{OPTION_MAX_PACKAGE_SIZE, k_default_max_package_size, byte_count, store_max_package_size},
    OptionDefinition{OPTION_RELEASE_MANIFEST,
                     QUARZEL_RELEASE_MANIFEST_DEFAULT,
                     manifest_requirement,
                     store_release_manifest},
};

const OptionDefinition* find_option(std::string_view key)
{
  for (const auto& option : k_options) {
    if (option.key == key) {
      return &option;
    }
  }
  return nullptr;
}

// The one way a value goes into the options: checked for its key, then stored.
Expected<void> apply(Options& options, const OptionDefinition& option, std::string_view value)
{
  if (auto checked = option.check(option.key, value); !checked) {
    return checked;
  }
  option.store(options, value);
  return {};
}

Expected<void> read_options_file(Options& options, const std::filesystem::path& path, OptionSources* sources)
{
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    return unexpected(path.string() + ": is a directory, not an options file");
  }
  // Only a regular file of a bounded size is read: a FIFO would block the run for good, and a link
  // to a device would be read until the memory runs out.
  const auto text = platform::read_regular_file(path, MAX_OPTIONS_FILE_SIZE);
  if (!text) {
    const std::error_code& failure = text.error();
    if (failure == std::errc::invalid_argument) {
      return unexpected(path.string() + ": is not a regular file, so it is not read as an options file");
    }
    if (failure == std::errc::file_too_large) {
      return unexpected(path.string() + ": is larger than " + std::to_string(MAX_OPTIONS_FILE_SIZE >> 20) +
                        " MiB, too large for an options file");
    }
    return unexpected(path.string() + ": cannot read the options file: " + failure.message());
  }
  return read_options_text(options, *text, path.string(), sources);
}

Expected<void> apply_override(Options& options, const std::string& override_text, OptionSources* sources)
{
  const auto equals = override_text.find('=');
  if (equals == std::string::npos) {
    // Often a value given without its key, a URL with credentials among them.
    return unexpected("-o " + display_url(override_text) +
                      ": an option override must have the form key=value");
  }
  const std::string key =
      to_lower(std::string(trim_blanks(std::string_view(override_text).substr(0, equals))));
  const std::string value(trim_blanks(std::string_view(override_text).substr(equals + 1)));
  const OptionDefinition* option = find_option(key);
  if (option == nullptr) {
    return {};
  }
  if (const auto applied = apply(options, *option, value); !applied) {
    // The key as read (it is one of ours), and the value as every echoed value is shown.
    return unexpected("-o " + key + "=" + display_url(value) + ": " + applied.error());
  }
  if (sources) {
    // Not the override's text: a URL in it may hold credentials.
    (*sources)[key] = {"-o", value};
  }
  return {};
}

} // namespace

Options::Options()
{
  for (const auto& option : k_options) {
    option.store(*this, option.default_value);
  }
}

std::vector<OptionDefault> option_defaults()
{
  std::vector<OptionDefault> defaults;
  for (const auto& option : k_options) {
    defaults.push_back({option.key, option.default_value});
  }
  return defaults;
}

Expected<void> check_version(std::string_view name, std::string_view value)
{
  // The version names a directory of the store and is cut into package names: only the form the
  // store gives its version directories, never a name of its own files ("downloadlck") or a path.
  if (value.empty() || VersionPattern::full_match(value)) {
    return {};
  }
  return unexpected(std::string(name) +
                    " must be a version (digits separated by dots, such as 1.2.27), not \"" +
                    display_url(value) + "\"");
}

std::filesystem::path expand_user(const std::string& path)
{
  if (path == "~" || path.rfind("~/", 0) == 0) {
    return platform::home_directory() / path.substr(std::min<std::size_t>(path.size(), 2));
  }
  return path;
}

Expected<void>
read_options_text(Options& options, std::string_view text, const std::string& source, OptionSources* sources)
{
  const IniText ini = read_ini(text);
  // A syntax error anywhere is reported before a bad value on an earlier line: the file is not
  // what its author meant, so its values say little.
  if (ini.error) {
    return unexpected(source + ":" + std::to_string(ini.error->line) +
                      ": syntax error in the options file: " + ini.error->reason);
  }
  for (const auto& entry : ini.entries) {
    const std::string key = to_lower(entry.key);
    const OptionDefinition* option = find_option(key);
    if (to_lower(entry.section) != "options" || option == nullptr) {
      continue;
    }
    const std::string where = source + ":" + std::to_string(entry.line) + ": ";
    if (entry.continued) {
      return unexpected(where + "a line indented deeper than its key continues the value of " + key +
                        ", which must stand on one line");
    }
    if (const auto applied = apply(options, *option, entry.value); !applied) {
      return unexpected(where + applied.error());
    }
    if (sources) {
      (*sources)[key] = {source + ":" + std::to_string(entry.line), entry.value};
    }
  }
  return {};
}

Expected<LoadedOptions> initialize_options_from(const std::vector<std::filesystem::path>& optional_files,
                                                const std::optional<std::filesystem::path>& config_file,
                                                const std::vector<std::string>& overrides,
                                                OptionSources* sources)
{
  // priority 4 (lowest): built-in defaults
  Options options;
  std::vector<std::string> files_read;
  // priority 3: the package root's quarzel.cnf, the system's file, then the user's, when they exist
  for (const auto& file : optional_files) {
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
      if (auto read = read_options_file(options, file, sources); !read) {
        return unexpected(read.error());
      }
      files_read.push_back(file.string());
    }
  }
  // priority 2: the --config file
  if (config_file) {
    if (auto read = read_options_file(options, *config_file, sources); !read) {
      return unexpected(read.error());
    }
    files_read.push_back(config_file->string());
  }
  // priority 1 (highest): -o overrides, in order
  for (const auto& override_text : overrides) {
    if (auto applied = apply_override(options, override_text, sources); !applied) {
      return unexpected(applied.error());
    }
  }
  return LoadedOptions{std::move(options), std::move(files_read)};
}

Expected<LoadedOptions> initialize_options(const std::optional<std::filesystem::path>& config_file,
                                           const std::vector<std::string>& overrides,
                                           bool /*validation*/,
                                           OptionSources* sources)
{
  std::vector<std::filesystem::path> files{PACKAGE_ROOT() / "quarzel.cnf"};
  // The administrator's file comes after the package's, which an upgrade or reinstall replaces.
  if (auto system_file = platform::system_options_file()) {
    files.push_back(std::move(*system_file));
  }
  files.push_back(expand_user("~/.quarzel/config"));
  return initialize_options_from(files, config_file, overrides, sources);
}

} // namespace quarzel
