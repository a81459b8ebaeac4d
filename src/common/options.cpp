#include "common/options.h"

#include "common/constants.h"
#include "common/errors.h"
#include "platform/safe_files.h"
#include "platform/system_info.h"

#include <ini.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace quarzel {

namespace {

// The keys the bootstrap reads; every other key of the shared file belongs to the client.
constexpr std::array k_known_keys{OPTION_LOG_BOOTSTRAP_FILE,
                                  OPTION_LOG_LEVEL,
                                  OPTION_NOUP,
                                  OPTION_VERSION,
                                  OPTION_REPOSITORY_BASE_URL,
                                  OPTION_S3_ENDPOINT_HOST,
                                  OPTION_S3_ENDPOINT_URL,
                                  OPTION_MAX_PACKAGE_SIZE};

std::string lower(std::string text)
{
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return text;
}

std::string trim(const std::string& text)
{
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) {
    return "";
  }
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool is_known_key(const std::string& key)
{
  return std::find(k_known_keys.begin(), k_known_keys.end(), key) != k_known_keys.end();
}

struct ParseState
{
  TypedDict* options = nullptr;
  bool validate = false;
  std::string problem;
};

int on_entry(void* user, const char* section, const char* name, const char* value)
{
  auto& state = *static_cast<ParseState*>(user);
  if (lower(section) != "options") {
    return 1;
  }
  const std::string key = lower(name);
  if (!is_known_key(key)) {
    return 1;
  }
  if (auto problem = TypedDict::check_value(key, value)) {
    if (state.validate) {
      state.problem = *problem;
      return 0;
    }
    return 1;
  }
  if (state.options != nullptr) {
    state.options->force_set(key, value);
  }
  return 1;
}

std::optional<std::string> read_file(const std::filesystem::path& path)
{
  std::string text;
  if (platform::read_file(path, text)) {
    return std::nullopt;
  }
  return text;
}

// Two passes, so that a syntax error and a bad value are each reported with their own line:
// inih returns only the line of the first error, whatever its kind.
void read_options_file(TypedDict& options, const std::filesystem::path& path)
{
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    throw Error(path.string() + ": is a directory, not an options file");
  }
  const auto text = read_file(path);
  if (!text) {
    throw Error(path.string() + ": cannot read the options file");
  }
  ParseState syntax_only;
  if (int line = ini_parse_string(text->c_str(), on_entry, &syntax_only); line != 0) {
    throw Error(path.string() + ":" + std::to_string(line) + ": syntax error in the options file");
  }
  ParseState checked{&options, true, {}};
  if (int line = ini_parse_string(text->c_str(), on_entry, &checked); line != 0) {
    throw Error(path.string() + ":" + std::to_string(line) + ": " + checked.problem);
  }
}

void apply_override(TypedDict& options, const std::string& override_text)
{
  const auto equals = override_text.find('=');
  if (equals == std::string::npos) {
    throw Error("-o " + override_text + ": an option override must have the form key=value");
  }
  const std::string key = lower(trim(override_text.substr(0, equals)));
  const std::string value = trim(override_text.substr(equals + 1));
  if (!is_known_key(key)) {
    return;
  }
  if (auto problem = TypedDict::check_value(key, value)) {
    throw Error("-o " + override_text + ": " + *problem);
  }
  options.force_set(key, value);
}

} // namespace

std::filesystem::path expand_user(const std::string& path)
{
  if (path == "~" || path.rfind("~/", 0) == 0) {
    return platform::home_directory() / path.substr(std::min<std::size_t>(path.size(), 2));
  }
  return path;
}

std::pair<TypedDict, std::vector<std::string>>
initialize_options_from(const std::vector<std::filesystem::path>& optional_files,
                        const std::optional<std::filesystem::path>& config_file,
                        const std::vector<std::string>& overrides)
{
  // priority 4 (lowest): built-in defaults
  TypedDict options = TypedDict::with_defaults();
  std::vector<std::string> files_read;
  // priority 3: the package root's quarzel.cnf, then the user's file, when they exist
  for (const auto& file : optional_files) {
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
      read_options_file(options, file);
      files_read.push_back(file.string());
    }
  }
  // priority 2: the --config file
  if (config_file) {
    read_options_file(options, *config_file);
    files_read.push_back(config_file->string());
  }
  // priority 1 (highest): -o overrides, in order
  for (const auto& override_text : overrides) {
    apply_override(options, override_text);
  }
  return {std::move(options), std::move(files_read)};
}

std::pair<TypedDict, std::vector<std::string>>
initialize_options(const std::optional<std::filesystem::path>& config_file,
                   const std::vector<std::string>& overrides,
                   bool /*validation*/)
{
  return initialize_options_from({PACKAGE_ROOT() / "quarzel.cnf", expand_user("~/.quarzel/config")},
                                 config_file,
                                 overrides);
}

} // namespace quarzel
