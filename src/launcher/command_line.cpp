#include "launcher/command_line.h"

#include "platform/safe_files.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

namespace quarzel {

namespace {

enum class Kind { flag, value, repeated };

struct OptionDefinition
{
  std::string_view short_name; // empty when the option has none
  std::string_view long_name;
  Kind kind;
};

// The bootstrap's options, in the order in which they are defined.
constexpr std::array k_options{
  OptionDefinition{"-U", "--upgrade", Kind::flag},
  OptionDefinition{"-v", "--version", Kind::value},
  OptionDefinition{"", "--versions", Kind::flag},
  OptionDefinition{"", "--bootstrap-version", Kind::flag},
  OptionDefinition{"", "--config", Kind::value},
  OptionDefinition{"-o", "--option", Kind::repeated},
  OptionDefinition{"", "--noup", Kind::flag},
  OptionDefinition{"", "--proxy-host", Kind::value},
  OptionDefinition{"", "--proxy-port", Kind::value},
  OptionDefinition{"", "--proxy-user", Kind::value},
  OptionDefinition{"", "--verify-signature", Kind::flag},
};

struct Match
{
  const OptionDefinition* definition = nullptr;
  std::optional<std::string> attached; // a value given in the same argument
};

std::optional<Match> match_option(const std::string& arg)
{
  for (const auto& definition : k_options) {
    if (arg == definition.long_name || (!definition.short_name.empty() && arg == definition.short_name)) {
      return Match{&definition, std::nullopt};
    }
    if (definition.kind == Kind::flag) {
      continue;
    }
    const std::string long_prefix = std::string(definition.long_name) + "=";
    if (arg.rfind(long_prefix, 0) == 0) {
      return Match{&definition, arg.substr(long_prefix.size())};
    }
    if (!definition.short_name.empty() && arg.size() > 2 && arg.rfind(definition.short_name, 0) == 0) {
      return Match{&definition, arg.substr(2)};
    }
  }
  return std::nullopt;
}

bool is_readable_file(const std::string& path)
{
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return false;
  }
  std::string content;
  return !platform::read_file(path, content);
}

void store(CommandLine& line, std::string_view long_name, std::optional<std::string> value)
{
  if (long_name == "--upgrade") {
    line.upgrade = true;
  } else if (long_name == "--versions") {
    line.versions = true;
  } else if (long_name == "--bootstrap-version") {
    line.bootstrap_version = true;
  } else if (long_name == "--noup") {
    line.noup = true;
  } else if (long_name == "--verify-signature") {
    line.verify_signature = true;
  } else if (long_name == "--version") {
    line.version = std::move(value);
  } else if (long_name == "--config") {
    line.config = std::move(value);
  } else if (long_name == "--option") {
    line.option.push_back(std::move(*value));
  } else if (long_name == "--proxy-host") {
    line.proxy_host = std::move(value);
  } else if (long_name == "--proxy-port") {
    line.proxy_port = std::move(value);
  } else if (long_name == "--proxy-user") {
    line.proxy_user = std::move(value);
  }
}

} // namespace

CommandLine parse_command_line(const std::vector<std::string>& argv)
{
  CommandLine line;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    auto match = match_option(argv[i]);
    if (!match) {
      continue; // the client's own argument
    }
    if (match->definition->kind == Kind::flag) {
      store(line, match->definition->long_name, std::nullopt);
      continue;
    }
    std::optional<std::string> value = match->attached;
    if (!value) {
      if (i + 1 >= argv.size()) {
        break; // a value option standing last counts as not given
      }
      value = argv[++i];
    }
    store(line, match->definition->long_name, std::move(value));
  }
  if (line.config && !is_readable_file(*line.config)) {
    line.config.reset();
  }
  return line;
}

int _pos_version(const std::vector<std::string>& argv)
{
  for (std::string_view option : {"-v", "--version"}) {
    auto it = std::find(argv.begin(), argv.end(), option);
    if (it != argv.end()) {
      return static_cast<int>(it - argv.begin());
    }
  }
  return -1;
}

void remove_pinned_version_option(std::vector<std::string>& argv)
{
  const int pos = _pos_version(argv);
  if (pos < 0) {
    return;
  }
  const auto first = argv.begin() + pos;
  argv.erase(first, first + std::min<std::ptrdiff_t>(2, argv.end() - first));
}

} // namespace quarzel
