#include "common/certificates.h"

#include "common/cli_output.h"
#include "common/constants.h"
#include "common/display_text.h"
#include "common/logging.h"

#include <fmt/format.h>

#include <system_error>

namespace quarzel {

std::optional<std::filesystem::path> choose_ca_bundle()
{
  const auto bundle = PACKAGE_ROOT() / "cacert.pem";
  std::error_code ec;
  // With an error code this gives false instead of throwing, so a missing or inaccessible file
  // also yields nothing.
  if (std::filesystem::is_regular_file(bundle, ec)) {
    return bundle;
  }
  return std::nullopt;
}

void report_failure_hint(const std::string& hint)
{
  if (hint.empty()) {
    return;
  }
  QLOG_WARNING("{}", hint);
  cli_output(hint, true);
}

void dump_ssl_error(const RequestFailure& failure,
                    const std::optional<std::string>& host,
                    const std::optional<std::string>& port)
{
  if (failure.tls) {
    // The bundle is advice only where the CA is what failed and none is installed: an expired
    // certificate, another host's, or a protocol failure is not mended by one.
    const bool advise_bundle = failure.untrusted_ca && !choose_ca_bundle();
    cli_output(fmt::format("TLS connection to host {} port {} failed: {}.{}",
                           display_text(host.value_or("(unknown)")),
                           display_text(port.value_or("443")),
                           display_text(failure.description),
                           advise_bundle
                               ? " A CA bundle can be installed as cacert.pem in " + PACKAGE_ROOT().string()
                               : std::string()),
               true,
               Color::red);
  }
  report_failure_hint(failure.hint);
}

} // namespace quarzel
