#include "launcher/bootstrap_help.h"

#include "common/display_text.h"
#include "launcher/command_line.h"

#include <fmt/ranges.h>

namespace quarzel {

std::string bootstrap_help_text()
{
  return R"(Usage: quarzel [bootstrap options] [client arguments]

The bootstrap runs the newest verified quarzel client (or the pinned one) with the client arguments.
It answers these itself, and then runs no client:
  --bootstrap-version            the bootstrap's own version
  --bootstrap-help               this help
  --bootstrap-status [--json]    which client version would run now, and why
  --bootstrap-bundle DIR [-v X]  fill DIR with a verified package, as a repository for machines
                                 without network
  --versions                     the client versions the repository offers, newest first
  --verify-signature             whether this executable matches <its path>.signature

Options it reads, anywhere among the client arguments:
  -v X, --version X, --version=X, -vX
                                 pin client version X for this run; taken out of the client's
                                 arguments
  -U, --upgrade                  look for the newest version now, and download it in the foreground
  --noup                         no auto-upgrade for this run: run what is installed
  --config FILE                  an extra options file
  -o key=value, --option key=value
                                 override one option (repeatable)
  --proxy-host H --proxy-port P [--proxy-user U]
                                 send repository requests through an HTTP proxy; the password comes
                                 from QUARZEL_PROXY_PWD

The client receives every argument but the pinned version: -U, --noup, --config, -o and the proxy
options too, since the client reads some of them as well. Ctrl-C before the client starts cancels
the download or the wait; once it runs, Ctrl-C is the client's.)";
}

std::string unknown_bootstrap_option_message(const std::string& given)
{
  return fmt::format("Unknown bootstrap option {}: the bootstrap's own are {} (see --bootstrap-help)",
                     display_text(given),
                     fmt::join(bootstrap_option_names(), ", "));
}

} // namespace quarzel
