/*
 * Turns the command line into a publication run and the result into an exit status. publish_main
 * drops the program name and has the rest parsed, then prints the usage or the help, or calls
 * publish. That reads the key, plans all folders, writes them and only then reports. Mistakes in
 * the arguments travel as Expected values and give PUBLISH_USAGE, while failures of the run itself
 * travel as exceptions and give PUBLISH_FAILED.
 */
#include "publish/publish_command.h"

#include "common/cli_output.h"
#include "common/display_text.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/safe_files.h"

#include <charconv>
#include <chrono>
#include <optional>

namespace quarzel {

namespace {

// A key file is a few KiB; anything far larger is no key, and is not read into memory.
constexpr std::size_t k_key_limit = 64u << 10;
// A hundred years of 365 days. The help text spells out the same number, so the two must change
// together.
constexpr int k_max_expiry_days = 36500;

// The first line of k_help repeats this text; a new option belongs in both, and in the name list
// of parse_publish_command.
constexpr const char* k_usage = "Usage: quarzel-publish DIR --key KEY.pem [--expires DAYS] [--serial N]";

constexpr const char* k_help = R"(Usage: quarzel-publish DIR --key KEY.pem [--expires DAYS] [--serial N]

Makes DIR a signed package repository. In every folder DIR/<series>/<platform>/ that holds
packages (quarzel-<version>-<platform>.zip), it signs each package whose signature is missing or
does not verify with the key, writes index.json listing every package, and writes release.json,
the release manifest (each package's size and SHA-256, a serial and an expiry time), with its
signature release.json.signature. Every file is written whole under a temporary name and renamed
into place; no link is followed; nothing is written unless every folder could be signed.

  --key KEY.pem    the RSA private key (PEM, unencrypted) to sign with; bootstraps verify with its
                   public half, installed with them as quarzel.pubkey
  --expires DAYS   the manifests expire DAYS days from now (1 to 36500; default 30)
  --serial N       the manifests' serial (0 to 2^64 - 1), above each folder's current one
                   (default: one above the current release.json's serial, 1 for the first)
  -h, --help       shows this help

Exit status: 0 when published, 1 when something failed, 2 on a usage error.)";

// Accepts the text only when all of it is one number that fits the type: "30" gives 30, while
// "30d" stops at the d and gives nothing, as does a value out of range.
template <typename Number> std::optional<Number> whole_number(const std::string& text)
{
  Number value{};
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, value);
  // The empty test must come first, since front() needs a character. from_chars would accept a
  // minus sign for a signed type, so signs are refused explicitly.
  if (text.empty() || failure != std::errc() || stop != end || text.front() == '-' || text.front() == '+') {
    return std::nullopt;
  }
  return value;
}

// The value of an option given as "--name VALUE" or "--name=VALUE", or nothing when `args[i]` is
// not that option; moves `i` past what it took.
Expected<std::optional<std::string>>
option_value(const std::vector<std::string>& args, std::size_t& i, const std::string& name)
{
  const std::string& arg = args[i];
  // "--key=" gives an empty value, which is still a value and not the same as the option being
  // absent.
  if (arg.starts_with(name + "=")) {
    return std::optional(arg.substr(name.size() + 1));
  }
  if (arg != name) {
    return std::optional<std::string>();
  }
  if (i + 1 >= args.size()) {
    return unexpected(name + " needs a value");
  }
  // The next argument is taken whatever it looks like: in "--key --serial", the key's file name
  // becomes "--serial".
  return std::optional(args[++i]);
}

// Checks one value and stores it; a repeated option overwrites the earlier value. The last branch
// takes any name other than the first two as --serial, so a name added to the caller's list needs
// its own branch here. The key is kept apart from the request so that the parser can tell whether
// it was given.
Expected<void> take_option(PublishRequest& request,
                           std::optional<std::string>& key,
                           const std::string& name,
                           const std::string& value)
{
  if (name == "--key") {
    if (value.empty()) {
      return unexpected(std::string("--key needs a file name"));
    }
    key = value;
  } else if (name == "--expires") {
    const auto days = whole_number<int>(value);
    if (!days || *days < 1 || *days > k_max_expiry_days) {
      return unexpected("--expires takes a number of days from 1 to " + std::to_string(k_max_expiry_days) +
                        ", not " + display_text(value));
    }
    request.expires_days = *days;
  } else {
    const auto serial = whole_number<std::uint64_t>(value);
    if (!serial) {
      return unexpected("--serial takes a whole number from 0 to 2^64 - 1, not " + display_text(value));
    }
    request.serial = *serial;
  }
  return {};
}

void say_published(const FolderPlan& plan)
{
  cli_output("Published " + display_text(plan.series + "/" + plan.platform) + ": " +
             std::to_string(plan.packages) + (plan.packages == 1 ? " package" : " packages") + " (" +
             std::to_string(plan.signed_now) + " signed now), serial " + std::to_string(plan.serial) +
             ", expires " + plan.expires);
}

SigningKey read_signing_key(const std::filesystem::path& path)
{
  auto pem = platform::read_regular_file(path, k_key_limit);
  if (!pem) {
    // The limit is shown in KiB: 65536 shifted right by 10 is 64.
    const std::string cause =
        pem.error() == std::errc::file_too_large
            ? "it is larger than " + std::to_string(k_key_limit >> 10) + " KiB, too large for a key"
            : platform::open_failure_text(path, pem.error());
    throw Error("Cannot read the key " + display_text(path.string()) + ": " + cause);
  }
  auto key = SigningKey::from_pem(*pem);
  // The text is the secret: it goes no further than libcrypto.
  std::fill(pem->begin(), pem->end(), '\0');
  // Tested only after the fill, so that the text is overwritten for a refused key as well.
  if (!key) {
    throw Error("Cannot use the key " + display_text(path.string()) + ": " + key.error());
  }
  return std::move(*key);
}

int publish(const PublishRequest& request)
{
  // The key comes first, so an unusable one ends the run before any folder is read.
  const SigningKey key = read_signing_key(request.key);
  // Read once and cut to whole seconds, so that all manifests of the run share one expiry.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::vector<FolderPlan> plans = plan_publication(request, key, now);
  write_publication(request.dir, plans);
  // Reported only after every folder is written; when a write fails, no folder is announced, not
  // even one already finished.
  for (const FolderPlan& plan : plans) {
    say_published(plan);
  }
  return PUBLISH_OK;
}

} // namespace

// Goes through the arguments once, and the first mistake or help request met decides the result.
// DIR may stand before, between or after the options. No file is touched here, so a wrong path
// shows up only in publish.
Expected<PublishCommand> parse_publish_command(const std::vector<std::string>& args)
{
  PublishRequest request;
  std::optional<std::string> dir;
  std::optional<std::string> key;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!options_ended && (arg == "-h" || arg == "--help")) {
      return PublishCommand(PublishHelp{});
    }
    if (!options_ended && arg == "--") {
      options_ended = true;
      continue;
    }
    // A lone "-" counts as a folder name, and after "--" so does anything else that starts with a
    // dash.
    if (!options_ended && arg.starts_with("-") && arg != "-") {
      bool taken = false;
      for (const std::string name : {"--key", "--expires", "--serial"}) {
        auto value = option_value(args, i, name);
        if (!value) {
          return unexpected(value.error());
        }
        // Tests whether the option was present, not whether its value is empty: "--serial="
        // reaches take_option and gets its message about numbers instead of "unknown option".
        if (*value) {
          if (auto done = take_option(request, key, name, **value); !done) {
            return unexpected(done.error());
          }
          taken = true;
          break;
        }
      }
      if (!taken) {
        return unexpected("unknown option " + display_text(arg));
      }
      continue;
    }
    if (dir) {
      return unexpected("one folder only, not also " + display_text(arg));
    }
    dir = arg;
  }
  // An empty argument, as an unset shell variable in quotes gives, counts as no folder.
  if (!dir || dir->empty()) {
    return unexpected(std::string("the folder DIR to publish is missing"));
  }
  if (!key) {
    return unexpected(std::string("--key KEY.pem is missing"));
  }
  request.dir = *dir;
  request.key = *key;
  return PublishCommand(std::move(request));
}

int publish_main(int argc, char** argv)
{
  // argc may be 0, and then there is no program name to skip: starting at argv + 1 would put the
  // start of the range behind its end.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto command = parse_publish_command(args);
  if (!command) {
    cli_output("quarzel-publish: " + command.error(), true, Color::red);
    cli_output(k_usage, true);
    return PUBLISH_USAGE;
  }
  if (std::holds_alternative<PublishHelp>(*command)) {
    cli_output(k_help);
    return PUBLISH_OK;
  }
  try {
    return publish(std::get<PublishRequest>(*command));
  } catch (const std::exception& failure) {
    cli_output(std::string("quarzel-publish: ") + failure.what(), true, Color::red);
    return PUBLISH_FAILED;
  }
}

} // namespace quarzel
