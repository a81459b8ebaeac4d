#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarzel {

// What a server presented in its TLS handshake, as the TLS library wrote it.
struct PresentedCertificate
{
  std::string subject;
  std::string issuer;
  std::string start_date;
  std::string expire_date;
  // The names it is valid for (its subject alternative names), as the TLS library wrote them.
  std::string names;
};

// The likely cause of a failed repository request, as far as the client can tell.
enum class FailureCause {
  untrusted_certificate,
  certificate_out_of_date,
  certificate_for_another_name,
  proxy_wants_credentials,
  proxy_refused_credentials,
  proxy_password_unset,
  host_not_found,
  proxy_not_found,
  connection_refused,
  host_unreachable,
  proxy_unreachable,
  error_status,
  missing_file,
  unreadable_file,
  redirect_refused,
  redirect_loop,
  // Causes of a failed download that are not a request's.
  package_too_large,
  disk_full,
  not_verified,
  // What no other cause names: a request that failed otherwise, a file that could not be written.
  request_failed,
  file_not_written,
  not_unpacked,
};

struct FailureFacts
{
  FailureCause cause = FailureCause::error_status;
  // The server's address, or the proxy's for the proxy causes (empty when the proxy came from the
  // proxy variables and its address is not known).
  std::string host;
  std::string port;
  long status = 0;
  std::string url; // as requested: the hint shows it without credentials
  // The mirror base URL the request went to, as shown (without credentials); empty for
  // repository_base_url.
  std::string mirror;
  std::string reason; // why a file could not be read; the scheme of a redirect refused
  // A package too large: its size (0 when only known to exceed the limit) and max_package_size.
  std::uint64_t size = 0;
  std::uint64_t limit = 0;
  // The folder that is full or could not be written; the folder whose keys did not verify a
  // package; the version directory a package could not be unpacked into.
  std::string path;
  PresentedCertificate certificate;
  // Whether the request went through a proxy that was given credentials (a 401 may then be its).
  bool proxy_credentials = false;
  // The CA bundle in use, when the package root holds one (it then replaces the system's store).
  std::optional<std::string> ca_bundle;
};

// A certificate date in the forms the TLS libraries write ("Mar  1 00:00:00 2030 GMT",
// "2030-03-01 00:00:00 GMT"): seconds since the epoch, or nothing when it is neither.
std::optional<std::int64_t> certificate_time(std::string_view text);

// Whether `now` (seconds since the epoch) lies outside the certificate's validity window. False
// when a date cannot be read: the clock is then not to blame.
bool outside_validity(const PresentedCertificate& certificate, std::int64_t now);

// One line for the user: the likely cause and the remedy. Every fact in it is shown with
// display_text (the URL with display_url): it holds no credentials of a URL and nothing that a
// terminal would act on.
std::string failure_hint(const FailureFacts& facts, std::int64_t now);

} // namespace quarzel
