#include "launcher/command_line.h"

#include "platform/safe_files.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <variant>

namespace quarzel {

namespace {

// Where an option's value goes: a flag sets a bool, a value option keeps its last value, a
// repeated option collects every value.
using Flag = bool CommandLine::*;
using Value = std::optional<std::string> CommandLine::*;
using Repeated = std::vector<std::string> CommandLine::*;

struct OptionDefinition
{
  std::string_view short_name; // empty when the option has none
  std::string_view long_name;
  std::variant<Flag, Value, Repeated> target;

  bool is_flag() const { return std::holds_alternative<Flag>(target); }
};

// The bootstrap's options: adding one is one row here and one member of CommandLine.
const std::array k_options{
    OptionDefinition{"-U", "--upgrade", &CommandLine::upgrade},
    OptionDefinition{"-v", "--version", &CommandLine::version},
    OptionDefinition{"", "--versions", &CommandLine::versions},
    OptionDefinition{"", "--bootstrap-version", &CommandLine::bootstrap_version},
    OptionDefinition{"", "--config", &CommandLine::config},
    OptionDefinition{"-o", "--option", &CommandLine::option},
    OptionDefinition{"", "--noup", &CommandLine::noup},
    OptionDefinition{"", "--proxy-host", &CommandLine::proxy_host},
    OptionDefinition{"", "--proxy-port", &CommandLine::proxy_port},
    OptionDefinition{"", "--proxy-user", &CommandLine::proxy_user},
    OptionDefinition{"", "--verify-signature", &CommandLine::verify_signature},
    OptionDefinition{"", "--bootstrap-status", &CommandLine::bootstrap_status},
    OptionDefinition{"", "--bootstrap-bundle", &CommandLine::bootstrap_bundle},
    OptionDefinition{"", "--bootstrap-help", &CommandLine::bootstrap_help},
};

constexpr std::string_view k_bootstrap_prefix = "--bootstrap-";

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
    if (definition.is_flag()) {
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

// Only what cannot be opened at all (missing, a directory, not permitted) counts as not given:
// anything else goes to the options reader, which refuses, naming it, what is not a regular file
// of a sensible size.
bool is_readable_file(const std::string& path)
{
  return platform::check_readable(path).has_value();
}

void store(CommandLine& line, const OptionDefinition& definition, std::string value)
{
  if (auto flag = std::get_if<Flag>(&definition.target)) {
    line.*(*flag) = true;
  } else if (auto single = std::get_if<Value>(&definition.target)) {
    line.*(*single) = std::move(value);
  } else {
    (line.*std::get<Repeated>(definition.target)).push_back(std::move(value));
  }
}

} // namespace

CommandLine parse_command_line(const std::vector<std::string>& argv)
{
  CommandLine line;
  bool json_given = false;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    auto match = match_option(argv[i]);
    if (!match) {
      json_given = json_given || argv[i] == "--json";
      if (argv[i].starts_with(k_bootstrap_prefix)) {
        line.unknown_bootstrap_options.push_back(argv[i]);
      }
      continue; // the client's own argument
    }
    if (match->definition->is_flag()) {
      store(line, *match->definition, {});
      continue;
    }
    std::optional<std::string> value = match->attached;
    if (!value) {
      if (i + 1 >= argv.size()) {
        break; // a value option standing last counts as not given
      }
      value = argv[++i];
    }
    store(line, *match->definition, std::move(*value));
  }
  if (line.config && !is_readable_file(*line.config)) {
    line.config.reset();
  }
  line.json = line.bootstrap_status && json_given;
  return line;
}

std::vector<std::string> bootstrap_option_names()
{
  std::vector<std::string> names;
  for (const auto& definition : k_options) {
    if (definition.long_name.starts_with(k_bootstrap_prefix)) {
      names.emplace_back(definition.long_name);
    }
  }
  return names;
}

namespace {

// How many arguments the pinned-version option at `arg` takes from argv: 2 for the option and the
// value after it, 1 for one with its value attached, 0 when `arg` is none of `option`'s forms.
std::size_t version_option_span(std::string_view arg, std::string_view option)
{
  if (arg == option) {
    return 2;
  }
  const bool attached = option.starts_with("--") ? arg.starts_with(std::string(option) + "=")
                                                 : arg.size() > option.size() && arg.starts_with(option);
  return attached ? 1 : 0;
}

struct VersionOption
{
  int position = -1;
  std::size_t span = 0;
};

// The short form is looked for first, as the client's argument list is searched for its option.
VersionOption find_version_option(const std::vector<std::string>& argv)
{
  for (std::string_view option : {"-v", "--version"}) {
    for (std::size_t i = 1; i < argv.size(); ++i) {
      if (const std::size_t span = version_option_span(argv[i], option); span > 0) {
        return {static_cast<int>(i), span};
      }
    }
  }
  return {};
}

} // namespace

int version_option_position(const std::vector<std::string>& argv)
{
  return find_version_option(argv).position;
}

void remove_pinned_version_option(std::vector<std::string>& argv)
{
  const VersionOption found = find_version_option(argv);
  if (found.position < 0) {
    return;
  }
  const auto first = argv.begin() + found.position;
  argv.erase(first,
             first + std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(found.span), argv.end() - first));
}

std::vector<std::string> client_arguments(std::vector<std::string> argv, bool pinned)
{
  if (pinned) {
    remove_pinned_version_option(argv);
  }
  return argv;
}

} // namespace quarzel
