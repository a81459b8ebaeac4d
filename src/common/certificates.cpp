/*
 * Chooses the CA bundle for HTTPS and tells the user why a request failed. dump_ssl_error prints
 * its own line for TLS failures only, then passes the hint to report_failure_hint, which writes to
 * both log and console.
 */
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
    cli_output(fmt::format("TLS connection to host {} port {} failed: {}. A CA bundle can be installed as "
                           "cacert.pem in {}",
                           display_text(host.value_or("(unknown)")),
                           display_text(port.value_or("443")),
                           display_text(failure.description),
                           PACKAGE_ROOT().string()),
               true,
               Color::red);
  }
  // Outside the TLS branch, so that other failures still show their hint.
  report_failure_hint(failure.hint);
}

} // namespace quarzel
