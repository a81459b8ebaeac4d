#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quarzel {

// The bootstrap's own options, picked out of a command line that is mostly the client's.
struct CommandLine
{
  bool upgrade = false;
  std::optional<std::string> version;
  bool versions = false;
  bool bootstrap_version = false;
  std::vector<std::string> option;
  std::optional<std::string> config;
  bool noup = false;
  std::optional<std::string> proxy_host;
  std::optional<std::string> proxy_port;
  std::optional<std::string> proxy_user;
  bool verify_signature = false;
  bool bootstrap_status = false;
  // --json beside --bootstrap-status; anywhere else it is the client's own argument.
  bool json = false;
  std::optional<std::string> bootstrap_bundle;
  bool bootstrap_help = false;
  // Arguments that name a "--bootstrap-" option the bootstrap does not have, in order: the prefix
  // is the bootstrap's own, so they are mistakes to report rather than the client's arguments.
  std::vector<std::string> unknown_bootstrap_options;
};

// Parses argv (argv[0] is the program name). Never fails and never prints: unknown arguments are
// ignored (those that begin with "--bootstrap-" are collected), a value option standing last
// counts as not given, the last value wins (-o collects all), and a --config that is not an
// existing readable file counts as not given.
CommandLine parse_command_line(const std::vector<std::string>& argv);

// The bootstrap's own "--bootstrap-" options, in the order they are defined.
std::vector<std::string> bootstrap_option_names();

// Position of the first "-v" (or "-v" with its value attached, "-v1.2.3"), else of the first
// "--version" (or "--version=1.2.3"), in argv; -1 when neither stands there.
int version_option_position(const std::vector<std::string>& argv);

// Removes the pinned-version option from argv, with the value after it unless the value is
// attached to it.
void remove_pinned_version_option(std::vector<std::string>& argv);

// The client's command line: the bootstrap's argv, without the pinned-version option when a
// version is pinned (by the command line or the options).
std::vector<std::string> client_arguments(std::vector<std::string> argv, bool pinned);

} // namespace quarzel
