// The options file: any text either fails (naming the file and line) or gives values
// for the bootstrap's keys, each of which stands on a line of the file that sets its key: text in a
// comment, a cut-off line or any other line never becomes a setting.

#include "fuzz_support.h"

#include "common/options.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace {

using quarzel::fuzz::require;

constexpr std::array k_keys{quarzel::OPTION_LOG_BOOTSTRAP_FILE,
                            quarzel::OPTION_LOG_LEVEL,
                            quarzel::OPTION_NOUP,
                            quarzel::OPTION_VERSION,
                            quarzel::OPTION_REPOSITORY_BASE_URL,
                            quarzel::OPTION_S3_ENDPOINT_HOST,
                            quarzel::OPTION_S3_ENDPOINT_URL,
                            quarzel::OPTION_MAX_PACKAGE_SIZE};

// One file for the whole run, in a directory of its own.
const std::filesystem::path& options_file()
{
  static const std::filesystem::path file = [] {
    std::string directory = (std::filesystem::temp_directory_path() / "quarzel-fuzz-XXXXXX").string();
    require(mkdtemp(directory.data()) != nullptr, "a temporary directory can be made");
    return std::filesystem::path(directory) / "options.cnf";
  }();
  return file;
}

// "key = ..." or "key: ..." after white space, the key in any case.
bool sets_key(std::string_view line, std::string_view key)
{
  const std::size_t start = line.find_first_not_of(" \t\r\v\f");
  if (start == std::string_view::npos || line.size() - start < key.size()) {
    return false;
  }
  line.remove_prefix(start);
  if (!std::equal(key.begin(), key.end(), line.begin(), [](char k, char c) {
        return k == std::tolower(static_cast<unsigned char>(c));
      })) {
    return false;
  }
  line.remove_prefix(key.size());
  const std::size_t separator = line.find_first_not_of(" \t\r\v\f");
  return separator != std::string_view::npos && (line[separator] == '=' || line[separator] == ':');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string text = quarzel::fuzz::text_of(data, size);
  std::ofstream(options_file(), std::ios::binary | std::ios::trunc) << text;
  quarzel::OptionSources sources;
  if (!quarzel::initialize_options_from({}, options_file(), {}, &sources)) {
    return 0;
  }
  // A UTF-8 byte order mark may open the file.
  const std::vector<std::string> lines =
      quarzel::fuzz::split(std::string_view(text).substr(text.starts_with("\xEF\xBB\xBF") ? 3 : 0), '\n');
  for (const char* key : k_keys) {
    const auto source = sources.find(key);
    if (source == sources.end()) {
      continue; // the file does not set the key
    }
    const std::string& value = source->second.text;
    require(std::any_of(lines.begin(),
                        lines.end(),
                        [&](const std::string& line) {
                          return sets_key(line, key) && line.find(value) != std::string::npos;
                        }),
            "every value stands on a line of the file that sets its key");
  }
  return 0;
}
