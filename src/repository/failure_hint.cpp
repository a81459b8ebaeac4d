/*
 * Words the hint for a failed request and reads the certificate dates it depends on. failure_hint
 * picks one sentence by the cause in FailureFacts, and small helpers supply the parts that vary:
 * the address, the proxy's name, the place for a CA certificate, the remedy for a status.
 * certificate_time turns a date text into epoch seconds through epoch_seconds; outside_validity
 * uses it to compare a certificate with the clock, and the hint uses it to show local times.
 * Nothing here touches the network or keeps state, and the current time is passed in by the
 * caller.
 */
#include "repository/failure_hint.h"

#include "common/constants.h"
#include "common/display_text.h"
#include "common/text.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdio>

namespace quarzel {

namespace {

// Shared by the certificate's dates and the machine's clock, so that the user can compare them at
// a glance.
constexpr const char* k_time_format = "%Y-%m-%d %H:%M:%S";

// Every field is checked before it becomes a calendar type: those keep a year, month or day in a
// few bits, so a field out of range would wrap into another, valid-looking date.
std::optional<std::int64_t> epoch_seconds(int year, int month, int day, int hour, int minute, int second)
{
  using namespace std::chrono;
  const auto within = [](int value, int low, int high) { return value >= low && value <= high; };
  // A certificate writes four digits of year; a second of 60 is a leap second.
  if (!within(year, 0, 9999) || !within(month, 1, 12) || !within(day, 1, 31) || !within(hour, 0, 23) ||
      !within(minute, 0, 59) || !within(second, 0, 60)) {
    return std::nullopt;
  }
  // The casts to unsigned rely on the range check above: a negative month or day has already been
  // turned away.
  const year_month_day date{std::chrono::year(year),
                            std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) {
    return std::nullopt; // a day past the end of its month, leap years counted
  }
  // Days since 1970-01-01 become seconds, then the time of day is added. 2030-03-01 00:00:00 is
  // day 21974, so the result is 21974 * 86400 = 1898553600. A second of 60 gives the same value as
  // second 0 of the next minute.
  const auto midnight = sys_days(date).time_since_epoch();
  return duration_cast<seconds>(midnight).count() + hour * 3600 + minute * 60 + second;
}

// The match is exact, case included. Months count from 1, which leaves 0 free to mean an unknown
// name.
int month_number(std::string_view name)
{
  static constexpr std::array<std::string_view, 12> names{
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      return static_cast<int>(i) + 1;
    }
  }
  return 0;
}

// Every fact comes from a URL, a server or a proxy: nothing in a hint may act on the terminal.
std::string address(const FailureFacts& facts)
{
  return display_text(facts.port.empty() ? facts.host : facts.host + ":" + facts.port);
}

// The proxy variables name the proxy when no --proxy-host was given: its address is then unknown here.
std::string the_proxy(const FailureFacts& facts)
{
  return facts.host.empty() ? "the proxy named by the proxy variables" : "the proxy " + address(facts);
}

// Gives a clause without a full stop, which failure_hint sets at the end of its sentence. The
// advice depends on which store is in force: with a bundle in use, a certificate added to the
// system's store would have no effect.
std::string where_to_put_the_ca(const FailureFacts& facts)
{
  if (facts.ca_bundle) {
    return fmt::format("add its CA certificate to {}, which this installation trusts instead of the system's "
                       "store",
                       *facts.ca_bundle);
  }
  return fmt::format(
      "add its CA certificate to the system's trust store, or install a bundle that holds it as "
      "cacert.pem in {} (which then replaces the system's store)",
      PACKAGE_ROOT().string());
}

std::string local_time_or_text(const std::string& date)
{
  // Falls back twice: a date that cannot be read, or a moment that has no local time text, is
  // shown as the server wrote it, passed through display_text.
  const auto moment = certificate_time(date);
  const auto text = moment ? local_time_text(*moment, k_time_format) : std::nullopt;
  return text ? *text : display_text(date);
}

// The exact codes come first, then the whole range from 500 up; what is left, such as 400 or 410,
// gets the general advice. Each text is a clause that failure_hint places after a colon and closes
// with a full stop.
std::string status_remedy(long status)
{
  if (status == 401) {
    // A proxy may answer so for credentials it refuses, and its answer then looks like the server's.
    return "credentials are wanted or were refused: a proxy's are given with --proxy-user and the "
           "QUARZEL_PROXY_PWD environment variable";
  }
  if (status == 403) {
    return "access is denied: check the repository URL, or ask the repository's administrators for access";
  }
  if (status == 404) {
    return "nothing is there: check the repository URL (repository_base_url) and that the repository holds "
           "this version";
  }
  if (status >= 500) {
    return "the server, or a proxy on the way, is in trouble: try again later, or tell the repository's "
           "administrators";
  }
  return "check the repository URL (repository_base_url) and the proxy settings";
}

} // namespace

std::optional<std::int64_t> certificate_time(std::string_view text)
{
  // sscanf needs a terminating NUL, which a string_view does not promise.
  const std::string copy(text);
  // %n stores how many characters were read but is not counted in sscanf's result. If "GMT" is
  // absent the result is still 6 while used stays 0, so this comparison is what rejects a missing
  // "GMT" as well as any text after it.
  const auto whole = [&](int used) { return used == static_cast<int>(copy.size()); };
  // Three letters for %3s and the NUL it appends.
  char month[4] = {};
  int year = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int used = 0;
  // OpenSSL's form. Each number is read with its width at most, so none overflows an int.
  if (std::sscanf(copy.c_str(),
                  "%3s %2d %2d:%2d:%2d %4d GMT%n",
                  month,
                  &day,
                  &hour,
                  &minute,
                  &second,
                  &year,
                  &used) == 6 &&
      whole(used)) {
    // A month name that is not in the list ends the attempt here; the second form is not tried, as
    // the text already matched the first one whole.
    const int number = month_number(month);
    return number != 0 ? epoch_seconds(year, number, day, hour, minute, second) : std::nullopt;
  }
  // libcurl's own reader of certificates (the other TLS libraries).
  int number = 0;
  // A first scan that stopped early may have left values behind. They do no harm: a result of 6
  // means that all six numbers were written again. %2d also accepts a sign, as in "-1", which the
  // range check of epoch_seconds turns away.
  if (std::sscanf(copy.c_str(),
                  "%4d-%2d-%2d %2d:%2d:%2d GMT%n",
                  &year,
                  &number,
                  &day,
                  &hour,
                  &minute,
                  &second,
                  &used) == 6 &&
      whole(used)) {
    return epoch_seconds(year, number, day, hour, minute, second);
  }
  return std::nullopt;
}

bool outside_validity(const PresentedCertificate& certificate, std::int64_t now)
{
  const auto start = certificate_time(certificate.start_date);
  const auto expiry = certificate_time(certificate.expire_date);
  // Both ends belong to the window: a clock exactly at the start or the expiry is still inside.
  // Both dates must be readable, or the answer is false.
  return start && expiry && (now < *start || now > *expiry);
}

// The time is read only for a certificate out of date, so callers with any other cause may pass
// any value.
std::string failure_hint(const FailureFacts& facts, std::int64_t now)
{
  switch (facts.cause) {
  case FailureCause::untrusted_certificate:
    return fmt::format(
        "Hint: {} presented a certificate for \"{}\" issued by \"{}\", which this machine does not "
        "trust. If your organisation inspects TLS traffic (its name then shows as the issuer), {}.",
        address(facts),
        display_text(facts.certificate.subject),
        display_text(facts.certificate.issuer),
        where_to_put_the_ca(facts));
  case FailureCause::certificate_out_of_date:
    return fmt::format("Hint: the certificate of {} is valid from {} to {}, but this machine's clock says {} "
                       "(local times): check the system clock.",
                       address(facts),
                       local_time_or_text(facts.certificate.start_date),
                       local_time_or_text(facts.certificate.expire_date),
                       local_time_text(now, k_time_format).value_or("an unknown time"));
  // The proxy causes go through the_proxy, because the host may be empty for them; the causes that
  // concern the server print its host directly.
  case FailureCause::proxy_wants_credentials:
    return fmt::format(
        "Hint: {} wants credentials (HTTP 407): give the user with --proxy-user and the password "
        "in the QUARZEL_PROXY_PWD environment variable.",
        the_proxy(facts));
  case FailureCause::proxy_refused_credentials:
    return fmt::format("Hint: {} refused the credentials given (HTTP 407): check the user given with "
                       "--proxy-user and the password in the QUARZEL_PROXY_PWD environment variable.",
                       the_proxy(facts));
  case FailureCause::host_not_found:
    return fmt::format("Hint: the host name {} does not resolve (port {}): check the repository URL "
                       "(repository_base_url), the network and its name service.",
                       display_text(facts.host),
                       display_text(facts.port));
  case FailureCause::proxy_not_found:
    return fmt::format(
        "Hint: the host name of {} does not resolve: check --proxy-host, or the proxy variables.",
        the_proxy(facts));
  case FailureCause::connection_refused:
    return fmt::format("Hint: {} refused the connection on port {}: check the repository URL "
                       "(repository_base_url) and that the server runs.",
                       display_text(facts.host),
                       display_text(facts.port));
  case FailureCause::host_unreachable:
    return fmt::format(
        "Hint: {} cannot be reached on port {}: check the repository URL (repository_base_url), "
        "the network, a firewall or the VPN.",
        display_text(facts.host),
        display_text(facts.port));
  case FailureCause::proxy_unreachable:
    return fmt::format("Hint: {} cannot be reached: check --proxy-host and --proxy-port (or the proxy "
                       "variables), and that the proxy runs.",
                       the_proxy(facts));
  // The URL passes through display_url and not display_text, so that credentials in it are not
  // shown.
  case FailureCause::error_status:
    return fmt::format("Hint: the server answered HTTP {} for {}: {}.",
                       facts.status,
                       display_url(facts.url),
                       status_remedy(facts.status));
  }
  return {};
}

} // namespace quarzel
