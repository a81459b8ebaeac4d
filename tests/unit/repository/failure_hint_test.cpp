#include "repository/failure_hint.h"

#include "common/constants.h"
#include "common/display_text.h"
#include "common/text.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarzel {
namespace {

// 2030-03-01 00:00:00 UTC and a year later.
constexpr std::int64_t k_march_2030 = 1898553600;
constexpr std::int64_t k_march_2031 = 1930089600;

TEST(CertificateTime, ReadsTheFormsTheTlsLibrariesWrite)
{
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
      {"Mar  1 00:00:00 2030 GMT", k_march_2030},
      {"Mar 1 00:00:00 2030 GMT", k_march_2030},
      {"2030-03-01 00:00:00 GMT", k_march_2030},
      {"Dec 31 23:59:59 1999 GMT", 946684799},
      {"Feb 29 12:00:00 2032 GMT", 1961668800},        // leap day
      {"2000-02-29 00:00:00 GMT", 951782400},          // leap day of a century divisible by 400
      {"Mar  1 00:00:60 2030 GMT", k_march_2030 + 60}, // leap second
      {"Dec 31 23:59:59 9999 GMT", 253402300799},
      {"Feb 29 12:00:00 2031 GMT", std::nullopt}, // no such day
      {"Feb 30 00:00:00 2032 GMT", std::nullopt},
      {"2100-02-29 00:00:00 GMT", std::nullopt}, // a century not divisible by 400
      {"Apr 31 00:00:00 2030 GMT", std::nullopt},
      {"Mar 257 00:00:00 2030 GMT", std::nullopt}, // would wrap to the 1st
      {"Mar  0 00:00:00 2030 GMT", std::nullopt},
      {"Mar -1 00:00:00 2030 GMT", std::nullopt},
      {"Mar  1 00:00:00 333333333330 GMT", std::nullopt}, // would wrap to another year
      {"Mar  1 00:00:00 4294969326 GMT", std::nullopt},   // 2^32 + 2030
      {"Mar  1 00:00:00 10000 GMT", std::nullopt},
      {"Mar  1 00:00:00 -2030 GMT", std::nullopt},
      {"Mar  1 25:00:00 2030 GMT", std::nullopt},
      {"Mar  1 00:60:00 2030 GMT", std::nullopt},
      {"Mar  1 00:00:61 2030 GMT", std::nullopt},
      {"Mar  1 4294967296:00:00 2030 GMT", std::nullopt},
      {"2030-13-01 00:00:00 GMT", std::nullopt},
      {"2030-00-01 00:00:00 GMT", std::nullopt},
      {"2030-02-30 00:00:00 GMT", std::nullopt},
      {"2030-03-01 24:00:00 GMT", std::nullopt},
      {"Foo  1 00:00:00 2030 GMT", std::nullopt},
      {"Mar  1 00:00:00 2030 GMT and more", std::nullopt},
      {"2030-03-01", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(certificate_time(text), expected);
  }
}

TEST(OutsideValidity, OnlyAReadableWindowThatMissesNowBlamesTheClock)
{
  const PresentedCertificate certificate{
      "CN=a", "CN=b", "Mar  1 00:00:00 2030 GMT", "Mar  1 00:00:00 2031 GMT", ""};
  EXPECT_TRUE(outside_validity(certificate, k_march_2030 - 1));
  EXPECT_FALSE(outside_validity(certificate, k_march_2030));
  EXPECT_FALSE(outside_validity(certificate, k_march_2031));
  EXPECT_TRUE(outside_validity(certificate, k_march_2031 + 1));
  PresentedCertificate unreadable = certificate;
  unreadable.start_date = "yesterday";
  EXPECT_FALSE(outside_validity(unreadable, 0));
}

FailureFacts facts(FailureCause cause, std::string host = "repo.example", std::string port = "443")
{
  FailureFacts made;
  made.cause = cause;
  made.host = std::move(host);
  made.port = std::move(port);
  return made;
}

struct WordingCase
{
  std::string name;
  FailureFacts facts;
  std::vector<std::string> says;
};

TEST(FailureHint, NamesTheCauseTheAddressAndTheRemedy)
{
  FailureFacts untrusted = facts(FailureCause::untrusted_certificate);
  untrusted.certificate = {"CN=repo.example", "CN=Corporate Inspection CA", "", "", ""};
  FailureFacts untrusted_with_bundle = untrusted;
  untrusted_with_bundle.ca_bundle = "/opt/q/share/quarzel/cacert.pem";
  FailureFacts out_of_date = facts(FailureCause::certificate_out_of_date);
  out_of_date.certificate = {"CN=a", "CN=b", "Mar  1 00:00:00 2030 GMT", "Mar  1 00:00:00 2031 GMT", ""};
  FailureFacts out_of_range = out_of_date;
  out_of_range.certificate.start_date = "Mar  1 00:00:00 333333333330 GMT";
  out_of_range.certificate.expire_date = "Mar 257 00:00:00 2031 GMT";
  FailureFacts not_found = facts(FailureCause::error_status);
  not_found.status = 404;
  not_found.url = "https://repo.example/1.2/x.zip";
  FailureFacts forbidden = not_found;
  forbidden.status = 403;
  FailureFacts unauthorized = not_found;
  unauthorized.status = 401;
  FailureFacts trouble = not_found;
  trouble.status = 503;
  FailureFacts refused_by_mirror = facts(FailureCause::connection_refused, "127.0.0.1", "9");
  refused_by_mirror.mirror = "http://***@127.0.0.1:9/q";
  FailureFacts missing_at_mirror = not_found;
  missing_at_mirror.mirror = "https://mirror.example";
  FailureFacts missing_file = facts(FailureCause::missing_file);
  missing_file.url = "file:///srv/share/1.2/index.json";
  FailureFacts unreadable_file = facts(FailureCause::unreadable_file);
  unreadable_file.url = "file:///srv/share/1.2/index.json";
  unreadable_file.reason = "Permission denied";

  FailureFacts another_name = facts(FailureCause::certificate_for_another_name, "127.0.0.1", "8443");
  another_name.certificate = {
      "CN = other.example", "CN = CA", "", "", "DNS:other.example, DNS:www.other.example"};
  FailureFacts redirect = facts(FailureCause::redirect_refused);
  redirect.url = "https://repo.example/1.2/x.zip";
  redirect.reason = "ftp";
  FailureFacts loop = facts(FailureCause::redirect_loop);
  loop.url = "https://repo.example/1.2/x.zip";
  loop.limit = 5;
  FailureFacts too_large = facts(FailureCause::package_too_large);
  too_large.url = "https://repo.example/1.2/x.zip";
  too_large.size = 3000;
  too_large.limit = 2048;
  FailureFacts too_large_unknown = too_large;
  too_large_unknown.size = 0;
  FailureFacts disk_full = facts(FailureCause::disk_full);
  disk_full.path = "/home/u/.quarzel";
  FailureFacts request_failed = facts(FailureCause::request_failed);
  request_failed.url = "https://repo.example/1.2/x.zip";
  request_failed.reason = "Connection reset by peer (curl error 56)";
  FailureFacts not_written = facts(FailureCause::file_not_written);
  not_written.path = "/home/u/.quarzel";
  not_written.reason = "Permission denied";
  FailureFacts not_verified = facts(FailureCause::not_verified);
  not_verified.url = "https://repo.example/1.2/x.zip";
  not_verified.path = "/opt/q/share/quarzel";

  const std::string root = PACKAGE_ROOT().string();
  const std::vector<WordingCase> cases{
      {"another host's certificate",
       another_name,
       {"127.0.0.1:8443 presented a certificate for \"CN = other.example\" (names: DNS:other.example, "
        "DNS:www.other.example), which does not name 127.0.0.1",
        "repository_base_url"}},
      {"407 without the password",
       facts(FailureCause::proxy_password_unset, "proxy.example", "3128"),
       {"proxy proxy.example:3128 refused", "QUARZEL_PROXY_PWD environment variable", "is not set"}},
      {"redirect to another scheme",
       redirect,
       {"a redirect to ftp:// was refused for https://repo.example/"}},
      {"redirect loop", loop, {"redirected more than 5 times", "repository_base_url"}},
      {"too large",
       too_large,
       {"larger than max_package_size: it holds 3000 bytes, the limit is 2048 bytes"}},
      {"too large, size unknown", too_large_unknown, {"it holds more, the limit is 2048 bytes"}},
      {"disk full", disk_full, {"the disk is full at /home/u/.quarzel"}},
      {"request failed otherwise",
       request_failed,
       {"request for https://repo.example/1.2/x.zip failed (Connection reset by peer (curl error 56))",
        "repository_base_url"}},
      {"file not written", not_written, {"could not be kept in /home/u/.quarzel (Permission denied)"}},
      {"not verified",
       not_verified,
       {"https://repo.example/1.2/x.zip does not verify", "/opt/q/share/quarzel"}},
      {"untrusted",
       untrusted,
       {"repo.example:443",
        "\"CN=repo.example\"",
        "\"CN=Corporate Inspection CA\"",
        "does not trust",
        "system's trust store",
        "cacert.pem in " + root}},
      {"untrusted, bundle in use",
       untrusted_with_bundle,
       {"Corporate Inspection CA", "add its CA certificate to /opt/q/share/quarzel/cacert.pem"}},
      {"clock",
       out_of_date,
       {"repo.example:443",
        *local_time_text(k_march_2030, "%Y-%m-%d %H:%M:%S"),
        *local_time_text(k_march_2031, "%Y-%m-%d %H:%M:%S"),
        *local_time_text(0, "%Y-%m-%d %H:%M:%S"),
        "check the system clock"}},
      {"clock, dates out of range shown as written",
       out_of_range,
       {"valid from Mar  1 00:00:00 333333333330 GMT to Mar 257 00:00:00 2031 GMT, but"}},
      {"407",
       facts(FailureCause::proxy_wants_credentials, "proxy.example", "3128"),
       {"proxy proxy.example:3128 wants credentials", "--proxy-user", "QUARZEL_PROXY_PWD"}},
      {"407 from the proxy variables",
       facts(FailureCause::proxy_wants_credentials, "", ""),
       {"proxy named by the proxy variables wants credentials"}},
      {"407 with credentials",
       facts(FailureCause::proxy_refused_credentials, "proxy.example", "3128"),
       {"proxy proxy.example:3128 refused the credentials", "--proxy-user", "QUARZEL_PROXY_PWD"}},
      {"no such host",
       facts(FailureCause::host_not_found, "repo.invalid", "443"),
       {"host name repo.invalid does not resolve (port 443)", "repository_base_url"}},
      {"no such proxy",
       facts(FailureCause::proxy_not_found, "proxy.invalid", "3128"),
       {"host name of the proxy proxy.invalid:3128 does not resolve", "--proxy-host"}},
      {"refused",
       facts(FailureCause::connection_refused, "127.0.0.1", "9"),
       {"127.0.0.1 refused the connection on port 9", "repository_base_url"}},
      {"unreachable",
       facts(FailureCause::host_unreachable, "10.9.9.9", "443"),
       {"10.9.9.9 cannot be reached on port 443", "firewall"}},
      {"proxy down",
       facts(FailureCause::proxy_unreachable, "127.0.0.1", "3128"),
       {"proxy 127.0.0.1:3128 cannot be reached", "--proxy-port"}},
      {"404", not_found, {"HTTP 404 for https://repo.example/1.2/x.zip", "nothing is there"}},
      {"401", unauthorized, {"HTTP 401", "the repository wants credentials", "repository_base_url"}},
      {"403", forbidden, {"HTTP 403", "access is denied"}},
      {"503", trouble, {"HTTP 503", "try again later"}},
      {"refused by a mirror",
       refused_by_mirror,
       {"127.0.0.1 refused the connection on port 9: check the mirror http://***@127.0.0.1:9/q "
        "(repository_mirror_urls) and"}},
      {"404 at a mirror",
       missing_at_mirror,
       {"check the mirror https://mirror.example (repository_mirror_urls)"}},
      {"missing file",
       missing_file,
       {"no file at file:///srv/share/1.2/index.json", "repository_base_url", "holds this version"}},
      {"unreadable file",
       unreadable_file,
       {"file:///srv/share/1.2/index.json cannot be read (Permission denied)", "repository_base_url"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hint = failure_hint(c.facts, 0);
    EXPECT_TRUE(hint.starts_with("Hint: ")) << hint;
    EXPECT_EQ(hint.find('\n'), std::string::npos) << hint;
    for (const auto& part : c.says) {
      EXPECT_NE(hint.find(part), std::string::npos) << "missing \"" << part << "\" in: " << hint;
    }
    if (!c.facts.mirror.empty()) {
      EXPECT_EQ(hint.find("repository_base_url"), std::string::npos) << hint;
    }
  }
}

TEST(FailureHint, NothingFromOutsideCanActOnTheTerminalNorShowCredentials)
{
  struct Case
  {
    std::string name;
    FailureFacts facts;
    std::string says;
  };
  FailureFacts untrusted = facts(FailureCause::untrusted_certificate);
  untrusted.certificate = {"CN=\x1b]0;owned\x07x", "CN=\x1b[2Jy\xc2\x9b", "", "", ""};
  FailureFacts out_of_date = facts(FailureCause::certificate_out_of_date);
  out_of_date.certificate = {"CN=a", "CN=b", "Mar\x1b[2J", "\xff 2031", ""};
  FailureFacts status = facts(FailureCause::error_status);
  status.status = 404;
  status.url = "https://reader:S3cret@repo.example/\x85x/\x1b[2J\xc2\x85";
  FailureFacts refused = facts(FailureCause::connection_refused, "repo\x07.example", "80\x1b");
  const std::vector<Case> cases{
      {"certificate names", untrusted, "\"CN=\\x1b]0;owned\\x07x\" issued by \"CN=\\x1b[2Jy\\u009b\""},
      {"unreadable dates", out_of_date, "valid from Mar\\x1b[2J to \\xff 2031"},
      {"error status", status, "HTTP 404 for https://***@repo.example/\\x85x/\\x1b[2J\\u0085: "},
      {"refused", refused, "Hint: repo\\x07.example refused the connection on port 80\\x1b: "},
      {"unreachable proxy", facts(FailureCause::proxy_unreachable, "p\xc2\x9b", "1"), "the proxy p\\u009b:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hint = failure_hint(c.facts, 0);
    EXPECT_EQ(display_text(hint), hint) << "not fit to show: " << display_text(hint);
    EXPECT_NE(hint.find(c.says), std::string::npos) << hint;
    EXPECT_EQ(hint.find("S3cret"), std::string::npos) << hint;
  }
}

TEST(FailureHint, A401NamesTheProxyOnlyWhenOneWasGivenCredentials)
{
  FailureFacts unauthorized;
  unauthorized.cause = FailureCause::error_status;
  unauthorized.status = 401;
  unauthorized.url = "https://repo.example/1.2/x.zip";
  EXPECT_EQ(failure_hint(unauthorized, 0).find("--proxy-user"), std::string::npos);
  unauthorized.proxy_credentials = true;
  EXPECT_NE(failure_hint(unauthorized, 0).find("the proxy refused those given with --proxy-user"),
            std::string::npos);
}

} // namespace
} // namespace quarzel
