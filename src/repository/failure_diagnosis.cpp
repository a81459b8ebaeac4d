#include "repository/failure_diagnosis.h"

#include "common/utc_time.h"
#include "platform/network_error.h"
#include "platform/system_info.h"
#include "repository/proxy_endpoint.h"
#include "repository/url_parts.h"

namespace quarzel {

namespace {

// Compared only with the answer to a tunnel request: a 401 that arrives as a response gets the
// general status hint, since the server itself may have sent it.
constexpr long k_unauthorized = 401;
constexpr long k_proxy_authentication_required = 407;

std::int64_t now()
{
  return floor_seconds(platform::wall_clock_now());
}

FailureFacts facts_of(FailureCause cause)
{
  FailureFacts facts;
  facts.cause = cause;
  return facts;
}

// The host and port of a URL, the port filled in from the scheme when the URL names none.
void take_address(FailureFacts& facts, const std::string& url)
{
  const auto [host, port] = url_host_port(url);
  facts.host = host.value_or("");
  facts.port = port.value_or(is_https_url(url) ? "443" : "80");
}

// The proxy given on the command line or in the options, or nothing when the proxy variables
// choose it (libcurl reads them itself).
std::optional<ProxyEndpoint> given_proxy(const HttpRequest& request, const std::string& url)
{
  return proxy_for(request.proxies, url);
}

// When the proxy variables choose the proxy, host and port stay empty and the hint names no
// address.
FailureFacts proxy_facts(FailureCause cause, const HttpRequest& request, const std::string& url)
{
  FailureFacts facts = facts_of(cause);
  if (const auto proxy = given_proxy(request, url)) {
    take_address(facts, proxy->address);
  }
  return facts;
}

// Whether the proxy variables that libcurl reads for `url` name credentials ("user:secret@host").
bool variables_give_credentials(const std::string& url)
{
  const bool https = is_https_url(url);
  for (const char* name : {https ? "https_proxy" : "http_proxy",
                           https ? "HTTPS_PROXY" : "HTTP_PROXY",
                           "all_proxy",
                           "ALL_PROXY"}) {
    if (const auto value = platform::get_env(name); value && !value->empty()) {
      const auto endpoint = split_proxy_url(*value);
      return endpoint.user || endpoint.password;
    }
  }
  return false;
}

// Whether the proxy of the request to `url` was given credentials, wherever they came from.
bool proxy_given_credentials(const HttpRequest& request, const std::string& url)
{
  const auto proxy = given_proxy(request, url);
  return proxy ? proxy->user || proxy->password : variables_give_credentials(url);
}

FailureFacts credentials_facts(const HttpRequest& request, const std::string& url)
{
  const auto proxy = given_proxy(request, url);
  // --proxy-user gives the user; the password comes from the environment alone.
  if (proxy && proxy->user && !proxy->user->empty() && proxy->password.value_or("").empty()) {
    return proxy_facts(FailureCause::proxy_password_unset, request, url);
  }
  const bool given = proxy_given_credentials(request, url);
  return proxy_facts(
      given ? FailureCause::proxy_refused_credentials : FailureCause::proxy_wants_credentials, request, url);
}

// libcurl names the address it could not connect to, the proxy's when one is used: "Failed to
// connect to <host> port <port> ...". The proxy variables leave no other trace of the proxy.
std::optional<std::pair<std::string, std::string>> refused_address(const std::string& error_text)
{
  constexpr std::string_view lead = "Failed to connect to ";
  const auto start = error_text.find(lead);
  if (start == std::string::npos) {
    return std::nullopt;
  }
  const auto host_start = start + lead.size();
  const auto host_end = error_text.find(" port ", host_start);
  if (host_end == std::string::npos) {
    return std::nullopt;
  }
  // 6 is the length of " port ". When the digits run to the end of the text, port_end is npos and
  // substr takes the rest. "Failed to connect to proxy.example port 3128 after 5 ms" gives
  // "proxy.example" and "3128".
  const auto port_start = host_end + 6;
  const auto port_end = error_text.find_first_not_of("0123456789", port_start);
  return std::pair{error_text.substr(host_start, host_end - host_start),
                   error_text.substr(port_start, port_end - port_start)};
}

FailureFacts connect_facts(const TransferOutcome& outcome, const HttpRequest& request)
{
  FailureFacts facts = facts_of(FailureCause::connection_refused);
  take_address(facts, outcome.url);
  const auto named = refused_address(outcome.error_text);
  // With a given proxy the failed connection is the one to the proxy, so this is settled before
  // libcurl's text is compared.
  if (given_proxy(request, outcome.url)) {
    return proxy_facts(FailureCause::proxy_unreachable, request, outcome.url);
  }
  // No proxy was given, yet the text names an address other than the URL's: it is taken for a
  // proxy chosen by the proxy variables. When the text cannot be read, the failure is put down to
  // the server.
  if (named && (named->first != facts.host || named->second != facts.port)) {
    facts.cause = FailureCause::proxy_unreachable;
    facts.host = named->first;
    facts.port = named->second;
    return facts;
  }
  if (!platform::is_connection_refused(outcome.os_error)) {
    facts.cause = FailureCause::host_unreachable;
  }
  return facts;
}

// Dates that cannot be read count as valid here, so the cause is then an untrusted issuer and not
// the clock.
FailureCause certificate_cause(const PresentedCertificate& certificate)
{
  return outside_validity(certificate, now()) ? FailureCause::certificate_out_of_date
                                              : FailureCause::untrusted_certificate;
}

// libcurl's words for a certificate that a trusted CA issued for other names.
bool names_another_host(const std::string& error_text)
{
  return error_text.find("does not match target host name") != std::string::npos ||
         error_text.find("no alternative certificate subject name matches") != std::string::npos;
}

std::optional<FailureFacts> certificate_facts(const TransferOutcome& outcome, const HttpRequest& request)
{
  const auto certificate = presented_certificate(outcome.url, request.proxies);
  if (!certificate) {
    return std::nullopt;
  }
  const FailureCause cause = names_another_host(outcome.error_text)
                                 ? FailureCause::certificate_for_another_name
                                 : certificate_cause(*certificate);
  FailureFacts facts = facts_of(cause);
  take_address(facts, outcome.url);
  facts.certificate = *certificate;
  if (const auto& bundle = request.ca_bundle) {
    facts.ca_bundle = bundle->string();
  }
  return facts;
}

// libcurl names the scheme it would not follow: Protocol "ftp" not supported or disabled.
std::optional<FailureFacts> redirect_facts(const TransferOutcome& outcome, const HttpRequest& request)
{
  constexpr std::string_view lead = "Protocol \"";
  const auto start = outcome.error_text.find(lead);
  const auto end = start == std::string::npos ? start : outcome.error_text.find('"', start + lead.size());
  if (end == std::string::npos) {
    return std::nullopt;
  }
  FailureFacts facts = facts_of(FailureCause::redirect_refused);
  facts.url = request.url; // the URL asked for: outcome.url is where the redirect pointed
  facts.reason = outcome.error_text.substr(start + lead.size(), end - start - lead.size());
  return facts;
}

std::optional<FailureFacts> diagnose(const TransferOutcome& outcome, const HttpRequest& request)
{
  // Only the proxy answers a tunnel request, so a 401 there (some proxies send it for credentials
  // they refuse) is the proxy's too.
  if (outcome.connect_code == k_proxy_authentication_required || outcome.connect_code == k_unauthorized) {
    return credentials_facts(request, outcome.url);
  }
  switch (outcome.code) {
  case CURLE_COULDNT_RESOLVE_HOST: {
    FailureFacts facts = facts_of(FailureCause::host_not_found);
    take_address(facts, outcome.url);
    return facts;
  }
  case CURLE_COULDNT_RESOLVE_PROXY:
    return proxy_facts(FailureCause::proxy_not_found, request, outcome.url);
  case CURLE_COULDNT_CONNECT:
    return connect_facts(outcome, request);
  case CURLE_PEER_FAILED_VERIFICATION:
    return certificate_facts(outcome, request);
  case CURLE_UNSUPPORTED_PROTOCOL:
    return redirect_facts(outcome, request);
  case CURLE_TOO_MANY_REDIRECTS: {
    FailureFacts facts = facts_of(FailureCause::redirect_loop);
    facts.url = request.url;
    facts.limit = static_cast<std::uint64_t>(HTTP_MAX_REDIRECTS);
    return facts;
  }
  default:
    return std::nullopt;
  }
}

} // namespace

Diagnosis failure_hint_for(const TransferOutcome& outcome, const HttpRequest& request)
{
  auto facts = diagnose(outcome, request);
  if (!facts) {
    return {};
  }
  facts->mirror = request.mirror;
  return {failure_hint(*facts, now()), facts->cause};
}

std::string request_failed_hint(const std::string& url, const std::string& why, const std::string& mirror)
{
  FailureFacts facts = facts_of(FailureCause::request_failed);
  facts.url = url;
  facts.reason = why;
  facts.mirror = mirror;
  return failure_hint(facts, now());
}

std::string status_hint_for(long status, const std::string& url, const HttpRequest& request)
{
  if (status < 400) {
    return {};
  }
  if (status == k_proxy_authentication_required) {
    return failure_hint(credentials_facts(request, url), now());
  }
  FailureFacts facts = facts_of(FailureCause::error_status);
  facts.status = status;
  facts.url = url;
  facts.mirror = request.mirror;
  facts.proxy_credentials = proxy_given_credentials(request, url);
  return failure_hint(facts, now());
}

} // namespace quarzel
