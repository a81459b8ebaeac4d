#include "launcher/command_line.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace quarzel {

namespace {

enum class Kind { flag, value, repeated };

struct OptionSpec
{
  std::string_view short_name; // empty when the option has none
  std::string_view long_name;
  Kind kind;
};

// The bootstrap's options, in the order in which they are defined.
constexpr std::array k_options{
  OptionSpec{"-U", "--upgrade", Kind::flag},
  OptionSpec{"-v", "--version", Kind::value},
  OptionSpec{"", "--versions", Kind::flag},
  OptionSpec{"", "--bootstrap-version", Kind::flag},
  OptionSpec{"", "--config", Kind::value},
  OptionSpec{"-o", "--option", Kind::repeated},
  OptionSpec{"", "--noup", Kind::flag},
  OptionSpec{"", "--proxy-host", Kind::value},
  OptionSpec{"", "--proxy-port", Kind::value},
  OptionSpec{"", "--proxy-user", Kind::value},
  OptionSpec{"", "--verify-signature", Kind::flag},
};

struct Match
{
  const OptionSpec* spec = nullptr;
  std::optional<std::string> attached; // a value given in the same argument
};

std::optional<Match> match_option(const std::string& arg)
{
  for (const auto& spec : k_options) {
    if (arg == spec.long_name || (!spec.short_name.empty() && arg == spec.short_name)) {
      return Match{&spec, std::nullopt};
    }
    if (spec.kind == Kind::flag) {
      continue;
    }
    const std::string long_prefix = std::string(spec.long_name) + "=";
    if (arg.rfind(long_prefix, 0) == 0) {
      return Match{&spec, arg.substr(long_prefix.size())};
    }
    if (!spec.short_name.empty() && arg.size() > 2 && arg.rfind(spec.short_name, 0) == 0) {
      return Match{&spec, arg.substr(2)};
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
  std::ifstream stream(path, std::ios::binary);
  return static_cast<bool>(stream);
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
    if (match->spec->kind == Kind::flag) {
      store(line, match->spec->long_name, std::nullopt);
      continue;
    }
    std::optional<std::string> value = match->attached;
    if (!value) {
      if (i + 1 >= argv.size()) {
        break; // a value option standing last counts as not given
      }
      value = argv[++i];
    }
    store(line, match->spec->long_name, std::move(value));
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
