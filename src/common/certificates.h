#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quarzel {

// A request that got no response: what the HTTP client reported.
struct RequestFailure
{
  std::string description;          // libcurl's error text, with its code
  bool tls = false;                 // a certificate or TLS protocol failure (not a connection that broke)
  std::string hint;                 // the likely cause and remedy, for the user; empty when unknown
  int code = 0;                     // the HTTP library's code; 0 when the bootstrap itself ended the transfer
  long proxy_status = 0;            // the proxy's answer to a tunnel request; 0 when none was made
  bool too_large = false;           // the body, or the size announced for it, went past the request's bound
  bool untrusted_ca = false;        // the server's certificate was issued by no CA this machine trusts
  std::uint64_t announced_size = 0; // the size a response announced past the bound; 0 when none
};

// The CA bundle HTTPS servers are to be verified against alone: PACKAGE_ROOT/cacert.pem when it
// is a regular file, else nothing (the system's trust store).
std::optional<std::filesystem::path> choose_ca_bundle();

// Tells the user the likely cause of a failed request and its remedy: one line on the error stream
// and a warning in the log. Nothing for an empty hint.
void report_failure_hint(const std::string& hint);

// Reports a failed listing request: for a TLS failure one red line on the error stream naming
// host, port and reason (and, when no trusted CA issued the certificate and the package root holds
// no CA bundle, where one goes); then the failure's hint, when it has one.
void dump_ssl_error(const RequestFailure& failure,
                    const std::optional<std::string>& host,
                    const std::optional<std::string>& port);

} // namespace quarzel
