#pragma once

#include "common/typed_dict.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarzel {

// The largest options file that is read, in bytes (a whole number of MiB).
inline constexpr std::size_t MAX_OPTIONS_FILE_SIZE = std::size_t{1} << 20;

// Where each option's value came from, by key: "FILE:LINE" or "-o". A key absent from it has its
// built-in default.
using OptionSources = std::map<std::string, std::string, std::less<>>;

// Builds the options map from, in rising priority: built-in defaults, PACKAGE_ROOT/quarzel.cnf,
// ~/.quarzel/config, the --config file and the -o overrides in order. Throws Error naming the
// file and line (or the override) on an INI syntax error, an override without "=", or a known key
// with a value of the wrong form; and naming the file when a file to read is not a regular file
// (links followed), is larger than MAX_OPTIONS_FILE_SIZE or cannot be read. A default or user
// file that does not exist is skipped. The second member lists the files that were read; `sources`,
// when given, learns where each value came from.
std::pair<TypedDict, std::vector<std::string>>
initialize_options(const std::optional<std::filesystem::path>& config_file,
                   const std::vector<std::string>& overrides,
                   bool validation,
                   OptionSources* sources = nullptr);

// Same, with the default and user files given explicitly (for tests).
std::pair<TypedDict, std::vector<std::string>>
initialize_options_from(const std::vector<std::filesystem::path>& optional_files,
                        const std::optional<std::filesystem::path>& config_file,
                        const std::vector<std::string>& overrides,
                        OptionSources* sources = nullptr);

// Applies the [options] section of one options file's text to `options`. Throws Error naming
// `source` and the line on a syntax error, a bad value for a known key, or a known key's value
// continued on a line indented deeper than the key; other sections and unknown keys are ignored.
void read_options_text(TypedDict& options,
                       std::string_view text,
                       const std::string& source,
                       OptionSources* sources = nullptr);

// Expands a leading "~" to the user's home directory.
std::filesystem::path expand_user(const std::string& path);

} // namespace quarzel
