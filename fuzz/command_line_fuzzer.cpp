// The command line: arguments separated by NUL bytes. Parsing never fails; the client's own
// arguments in front change nothing; removing the pinned version takes the option and the value
// after it, or only the option when its value is attached.

#include "fuzz_support.h"

#include "launcher/command_line.h"

namespace {

// Equality is spelled out field by field, so a field left out here could change without the
// client-argument check noticing.
bool same(const quarzel::CommandLine& a, const quarzel::CommandLine& b)
{
  return a.upgrade == b.upgrade && a.version == b.version && a.versions == b.versions &&
         a.bootstrap_version == b.bootstrap_version && a.option == b.option && a.config == b.config &&
         a.noup == b.noup && a.proxy_host == b.proxy_host && a.proxy_port == b.proxy_port &&
         a.proxy_user == b.proxy_user && a.verify_signature == b.verify_signature;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  using quarzel::fuzz::require;
  // Splitting gives at least one part, even for empty input, so with the program name in front
  // argv holds two or more strings.
  std::vector<std::string> argv = quarzel::fuzz::split(quarzel::fuzz::text_of(data, size), '\0');
  argv.insert(argv.begin(), "quarzel");
  const quarzel::CommandLine line = quarzel::parse_command_line(argv);
  // Strictly less, because argv[0] is the program name and can't supply an option value.
  require(line.option.size() < argv.size(), "each -o value comes from an argument");

  std::vector<std::string> with_client_argument = argv;
  // Placed right after the program name, ahead of every fuzzed argument, so it can't be mistaken
  // for the value of an earlier option.
  with_client_argument.insert(with_client_argument.begin() + 1, "client-argument");
  require(same(line, quarzel::parse_command_line(with_client_argument)),
          "an argument of the client's changes nothing");

  const int position = quarzel::version_option_position(argv);
  std::vector<std::string> removed = argv;
  quarzel::remove_pinned_version_option(removed);
  if (position < 0) {
    require(removed == argv, "nothing is removed without a pinned version");
    return 0;
  }
  const std::string& option = argv[static_cast<std::size_t>(position)];
  // True when the value would be the next argument; "-v1.2" and "--version=1.2" carry theirs
  // attached.
  const bool whole = option == "-v" || option == "--version";
  require(whole || (option.size() > 2 && option.starts_with("-v") && !option.starts_with("--")) ||
              option.starts_with("--version="),
          "the pinned version's position holds the option");
  const std::size_t taken = argv.size() - removed.size();
  // A bare option at the very end has no value to take: for {"quarzel", "-v"} the position is 1
  // and min(2, 2 - 1) expects one removal.
  require(taken == (whole ? std::min<std::size_t>(2, argv.size() - static_cast<std::size_t>(position)) : 1),
          "the option and its value are removed");
  // Relies on the count check above, which leaves at least position elements in removed to
  // compare.
  require(std::equal(removed.begin(), removed.begin() + position, argv.begin()),
          "what stands before the option stays");
  return 0;
}
