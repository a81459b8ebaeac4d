#include "common/options.h"

#include "common/constants.h"
#include "common/display_text.h"
#include "common/ini_reader.h"
#include "common/text.h"
#include "platform/errors.h"
#include "platform/safe_files.h"
#include "platform/system_info.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace quarzel {

namespace {

void read_options_file(TypedDict& options, const std::filesystem::path& path, OptionSources* sources)
{
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    throw Error(path.string() + ": is a directory, not an options file");
  }
  // Only a regular file of a bounded size is read: a FIFO would block the run for good, and a link
  // to a device would be read until the memory runs out.
  const auto text = platform::read_regular_file(path, MAX_OPTIONS_FILE_SIZE);
  if (!text) {
    const std::error_code& failure = text.error();
    if (failure == std::errc::invalid_argument) {
      throw Error(path.string() + ": is not a regular file, so it is not read as an options file");
    }
    if (failure == std::errc::file_too_large) {
      throw Error(path.string() + ": is larger than " + std::to_string(MAX_OPTIONS_FILE_SIZE >> 20) +
                  " MiB, too large for an options file");
    }
    throw Error(path.string() + ": cannot read the options file: " + failure.message());
  }
  read_options_text(options, *text, path.string(), sources);
}

void apply_override(TypedDict& options, const std::string& override_text, OptionSources* sources)
{
  const auto equals = override_text.find('=');
  if (equals == std::string::npos) {
    throw Error("-o " + display_text(override_text) + ": an option override must have the form key=value");
  }
  const std::string key =
      to_lower(std::string(trim_blanks(std::string_view(override_text).substr(0, equals))));
  const std::string value(trim_blanks(std::string_view(override_text).substr(equals + 1)));
  if (!TypedDict::is_known_key(key)) {
    return;
  }
  if (const auto checked = TypedDict::check_value(key, value); !checked) {
    throw Error("-o " + display_text(override_text) + ": " + checked.error());
  }
  options.force_set(key, value);
  if (sources) {
    // Not the override's text: a URL in it may hold credentials.
    (*sources)[key] = "-o";
  }
}

} // namespace

std::filesystem::path expand_user(const std::string& path)
{
  if (path == "~" || path.rfind("~/", 0) == 0) {
    return platform::home_directory() / path.substr(std::min<std::size_t>(path.size(), 2));
  }
  return path;
}

void read_options_text(TypedDict& options,
                       std::string_view text,
                       const std::string& source,
                       OptionSources* sources)
{
  const IniText ini = read_ini(text);
  // A syntax error anywhere is reported before a bad value on an earlier line: the file is not
  // what its author meant, so its values say little.
  if (ini.error) {
    throw Error(source + ":" + std::to_string(ini.error->line) +
                ": syntax error in the options file: " + ini.error->reason);
  }
  for (const auto& entry : ini.entries) {
    const std::string key = to_lower(entry.key);
    if (to_lower(entry.section) != "options" || !TypedDict::is_known_key(key)) {
      continue;
    }
    const std::string where = source + ":" + std::to_string(entry.line) + ": ";
    if (entry.continued) {
      throw Error(where + "a line indented deeper than its key continues the value of " + key +
                  ", which must stand on one line");
    }
    if (const auto checked = TypedDict::check_value(key, entry.value); !checked) {
      throw Error(where + checked.error());
    }
    options.force_set(key, entry.value);
    if (sources) {
      (*sources)[key] = source + ":" + std::to_string(entry.line);
    }
  }
}

std::pair<TypedDict, std::vector<std::string>>
initialize_options_from(const std::vector<std::filesystem::path>& optional_files,
                        const std::optional<std::filesystem::path>& config_file,
                        const std::vector<std::string>& overrides,
                        OptionSources* sources)
{
  // priority 4 (lowest): built-in defaults
  TypedDict options = TypedDict::with_defaults();
  std::vector<std::string> files_read;
  // priority 3: the package root's quarzel.cnf, then the user's file, when they exist
  for (const auto& file : optional_files) {
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
      read_options_file(options, file, sources);
      files_read.push_back(file.string());
    }
  }
  // priority 2: the --config file
  if (config_file) {
    read_options_file(options, *config_file, sources);
    files_read.push_back(config_file->string());
  }
  // priority 1 (highest): -o overrides, in order
  for (const auto& override_text : overrides) {
    apply_override(options, override_text, sources);
  }
  return {std::move(options), std::move(files_read)};
}

std::pair<TypedDict, std::vector<std::string>>
initialize_options(const std::optional<std::filesystem::path>& config_file,
                   const std::vector<std::string>& overrides,
                   bool /*validation*/,
                   OptionSources* sources)
{
  return initialize_options_from(
      {PACKAGE_ROOT() / "quarzel.cnf", expand_user("~/.quarzel/config")}, config_file, overrides, sources);
}

} // namespace quarzel
