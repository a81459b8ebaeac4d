#include "repository/listing.h"

#include "repository/failure_diagnosis.h"

#include "common/cli_output.h"
#include "common/constants.h"
#include "common/display_text.h"
#include "common/logging.h"
#include "platform/errors.h"
#include "repository/file_transfer.h"
#include "repository/html_listing.h"
#include "repository/json_index.h"
#include "repository/kept_answer.h"
#include "repository/release_check.h"
#include "repository/repository_bases.h"
#include "repository/s3_listing.h"
#include "store/package_names.h"
#include "store/version_order.h"

#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <set>
#include <unordered_set>

namespace quarzel {

namespace {

std::string series_and_platform()
{
  return BOOTSTRAP_VERSION() + "/" + THIS_PLATFORM();
}

// A listing: its entries (each `prefix` followed by a name), the version of each, and the
// positions of the candidates (the entries whose version is a version string) newest first. A listing holds
// thousands of names and every page of memory they touch costs, so nothing is copied that can be pointed at:
// the names of a plain JSON index are views into the body kept here (its prefix is then the folder of this
// series and platform), and the versions views into the names. Filled in place and never moved, as the
// views point into its own members.
struct Listing
{
  Listing() = default;
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  std::string entry(std::size_t i) const
  {
    std::string entry;
    entry.reserve(prefix.size() + names[i].size());
    return entry.append(prefix).append(names[i]);
  }

  std::vector<std::string> entries_newest_first() const
  {
    std::vector<std::string> entries;
    entries.reserve(newest_first.size());
    for (const std::size_t i : newest_first) {
      entries.push_back(entry(i));
    }
    return entries;
  }

  std::string body;
  std::vector<std::string> extracted;
  std::string prefix;
  std::vector<std::string_view> names;
  std::vector<std::string_view> versions;
  std::vector<std::size_t> newest_first;
  // The repository gave its listing: a successful response whose body reads as one (it may
  // still hold no entries).
  bool listed = false;
  // The base it came from (repository_base_urls' position), or the last one tried.
  std::size_t base = 0;
  // The release manifest of that base, when it offered one that passed.
  std::optional<ReleaseManifest> manifest;
  // Why no listing was used: an expired manifest over http(s) (the first such base's note).
  std::string expired_note;
  // The listing is the copy kept from an earlier check, which the server called fresh: the base
  // was not asked.
  bool kept_fresh = false;
};

// Takes the entries out of the body of a JSON index or a directory page. Returns false when the
// body does not read as a listing (the entries are then none).
bool take_entries(Listing& listing, ListingFormat format, std::string body)
{
  bool readable = true;
  if (format == ListingFormat::json_index) {
    listing.body = std::move(body);
    JsonIndex index = read_json_index(listing.body);
    if (index.plain) {
      listing.prefix = std::move(index.prefix);
      listing.names = std::move(index.plain_names);
      return true;
    }
    listing.extracted = std::move(index.parsed);
    readable = index.readable;
  } else {
    listing.extracted = read_html_listing(body);
  }
  listing.names.assign(listing.extracted.begin(), listing.extracted.end());
  return readable;
}

bool is_success(long status)
{
  return status >= 200 && status < 300;
}

// What the requests of one listing may still take: all the pages of an S3 listing together stay
// within the size and time limits of one listing.
class ListingBudget
{
public:
  std::uint64_t bytes_left() const { return m_bytes_left; }
  void spend(std::uint64_t bytes) { m_bytes_left -= std::min(bytes, m_bytes_left); }

  // The time left, rounded up to whole seconds; zero when none is left.
  std::chrono::seconds time_left() const
  {
    const auto left = m_deadline - std::chrono::steady_clock::now();
    return left <= left.zero() ? std::chrono::seconds(0) : std::chrono::ceil<std::chrono::seconds>(left);
  }

private:
  std::uint64_t m_bytes_left = LISTING_BODY_LIMIT;
  std::chrono::steady_clock::time_point m_deadline =
      std::chrono::steady_clock::now() + LISTING_AND_SIGNATURE_TIME_LIMIT;
};

// One request of a listing to base `index`, within what the budget leaves: its response, of any
// status, or nothing when it got none (logged, with what dump_ssl_error finds).
std::optional<HttpResponse> request_listing(const RepositoryAccess& access,
                                            const RetryPolicy& retry,
                                            std::size_t index,
                                            const std::string& url,
                                            ListingBudget& budget,
                                            const KeptAnswer& kept = {})
{
  HttpRequest request = request_through(access, url);
  request.max_body_bytes = budget.bytes_left();
  request.time_limit = budget.time_left();
  request.mirror = mirror_shown(access.base_urls, index);
  kept.ask_with_validators(request);
  auto result = http_get_retrying(request, retry);
  if (!result) {
    QLOG_DEBUG("Failed to list the available quarzel files in remote: {}, {}",
               ShownUrl{url},
               ShownText{result.error().description});
    RequestFailure failure = result.error();
    // A TLS failure has its own line; any other failure the hints do not name is named all the same.
    if (!failure.tls && failure.hint.empty()) {
      failure.hint = request_failed_hint(url, failure.description, request.mirror);
    }
    // A listing the run cut off at the moment it chose is no failure to explain: the run's own
    // note tells what happens instead.
    if (retry.tell_user && !cut_off_at_give_up(failure, retry)) {
      const auto [host, port] = url_host_port(url);
      dump_ssl_error(failure, host, port);
    } else if (!failure.hint.empty()) {
      QLOG_WARNING("{}", failure.hint);
    }
    return std::nullopt;
  }
  budget.spend(result->body.size());
  if (!result->hint.empty()) {
    tell_or_log(retry, result->hint);
  }
  QLOG_DEBUG("List Objects: {}", ShownText{result->body});
  return std::move(*result);
}

// How the pages of an S3 listing ended.
enum class S3Pages {
  complete,    // every page read (or an error page, which is not continued)
  unreadable,  // a page that does not read, or a listing that cannot be completed: no entries
  no_response, // a page got no response: the next base is to be tried
};

// Reads the S3 listing that starts with `first`, asking for page after page while the service says
// that more follow, within the budget of one listing. A listing that cannot be read to its end
// gives no entries: a part of it could leave out the newest version, with no sign of it.
S3Pages take_s3_pages(const RepositoryAccess& access,
                      const RetryPolicy& retry,
                      std::size_t index,
                      const std::string& search_url,
                      HttpResponse first,
                      ListingBudget& budget,
                      Listing& listing)
{
  std::set<std::string> asked{search_url};
  HttpResponse response = std::move(first);
  const auto incomplete = [&](S3Pages how, const std::string& why) {
    if (!why.empty()) {
      QLOG_ERROR("The S3 listing of {} cannot be completed ({} package keys read): {}",
                 ShownUrl{search_url},
                 listing.extracted.size(),
                 why);
    }
    listing.extracted.clear();
    return how;
  };
  for (;;) {
    auto page = read_s3_listing(response.body);
    // A listing no service writes ends the run, as it always did, naming what is wrong.
    if (!page && page.error().key_without_text) {
      throw Error(page.error().message);
    }
    if (!page) {
      QLOG_ERROR("{}", ShownText{page.error().message});
      return incomplete(S3Pages::unreadable, "");
    }
    listing.extracted.insert(listing.extracted.end(),
                             std::make_move_iterator(page->keys.begin()),
                             std::make_move_iterator(page->keys.end()));
    if (!page->truncated || !is_success(response.status)) {
      return S3Pages::complete;
    }
    const auto next = next_s3_page_url(search_url, *page);
    if (!next) {
      return incomplete(S3Pages::unreadable, "it says that more follow but names no next page");
    }
    if (!asked.insert(*next).second) {
      return incomplete(S3Pages::unreadable, "its next page is one that was asked for already");
    }
    if (budget.time_left().count() == 0 || budget.bytes_left() == 0) {
      return incomplete(S3Pages::unreadable,
                        fmt::format("the whole listing must be complete within {} s and {} MiB",
                                    LISTING_AND_SIGNATURE_TIME_LIMIT.count(),
                                    LISTING_BODY_LIMIT >> 20U));
    }
    QLOG_DEBUG("Checking the next page of the S3 listing: {}", ShownUrl{*next});
    auto next_response = request_listing(access, retry, index, *next, budget);
    if (!next_response) {
      return incomplete(S3Pages::no_response, "");
    }
    if (!is_success(next_response->status)) {
      return incomplete(S3Pages::unreadable, fmt::format("its next page answered {}", next_response->status));
    }
    response = std::move(*next_response);
  }
}

// The version of one listed entry: a package file name of this platform in testing mode, a
// repository key of this series and platform otherwise; nothing for any other name, however much of
// one it looks like (another platform's package, a ".tar", a key of another series). A plain JSON
// index's entries are its names in the folder of this series and platform (the prefix), so their
// version is cut from the name alone. The version is a view into the name.
std::optional<std::string_view> entry_version(const Listing& listing,
                                              std::string_view name,
                                              ListingFormat format,
                                              const std::string& series,
                                              const std::string& platform)
{
  if (format == ListingFormat::html_page || !listing.prefix.empty()) {
    return version_of_package_file(name, platform);
  }
  return version_of_repository_key(name, series, platform);
}

// The form an entry must have, for the debug line of one that has not.
std::string entry_form(ListingFormat format)
{
  const std::string file = package_file_name("<version>");
  return format == ListingFormat::html_page ? file : series_and_platform() + "/" + file;
}

// Sorts the candidates newest first, stable: the entries of this series and platform whose version
// is a version string. Each version is read once, both to test it and to pack its sort key (a listing
// holds thousands of entries). Any other entry is no candidate and is passed over as if it were not
// listed: a version that is no version string could name one of the store's own files
// ("downloadlck") or a path, and a name of another form is no package of this machine.
void order_newest_first(Listing& listing, ListingFormat format)
{
  const std::string series = BOOTSTRAP_VERSION();
  const std::string platform = THIS_PLATFORM();
  listing.versions.reserve(listing.names.size());
  // Offered every entry's version (an empty text for one that has none), so that the sort counts
  // positions as the listing does.
  NewestFirstSort sort;
  sort.reserve(listing.names.size());
  for (std::size_t i = 0; i < listing.names.size(); ++i) {
    const auto version = entry_version(listing, listing.names[i], format, series, platform);
    listing.versions.push_back(version.value_or(std::string_view()));
    const bool taken = sort.add_version_string(listing.versions.back());
    if (!version) {
      QLOG_DEBUG("Passing over {}: not {}", ShownText{listing.entry(i)}, entry_form(format));
    } else if (!taken) {
      QLOG_DEBUG(
          "Passing over {}: \"{}\" is not a version", ShownText{listing.entry(i)}, ShownText{*version});
    }
  }
  listing.newest_first = sort.order(listing.versions);
}

// No listing from this base: the next one is asked, as after one that gave none.
void drop_listing(Listing& listing)
{
  listing.body.clear();
  listing.extracted.clear();
  listing.prefix.clear();
  listing.names.clear();
  listing.versions.clear();
  listing.newest_first.clear();
  listing.manifest.reset();
  listing.listed = false;
  listing.kept_fresh = false;
}

// The answer of a base's listing: the copy kept from the last check while the server calls it
// fresh, else the server's answer (a 304 to the kept copy's validators gives that copy); nothing
// when the request got no response. `reused` tells whether the body is the kept copy.
std::optional<HttpResponse> answer_listing(const RepositoryAccess& access,
                                           const RetryPolicy& retry,
                                           std::size_t index,
                                           const std::string& search_url,
                                           ListingBudget& budget,
                                           KeptAnswer& kept,
                                           Listing& listing,
                                           bool& reused)
{
  const std::int64_t now = kept_clock_now();
  if (const std::string* fresh = kept.fresh_body(now)) {
    reused = true;
    listing.kept_fresh = true;
    return HttpResponse{200, {}, *fresh, ""};
  }
  auto response = request_listing(access, retry, index, search_url, budget, kept);
  reused = response && kept.take_not_modified(*response, now);
  return response;
}

// Lists one base. Returns false when the next base is to be tried instead: the request got no
// response, it answered 5xx while another base follows (the last one's answer is read as ever),
// or the base cannot be listed. With `use_kept`, the listing kept from the last check answers or
// is asked about, as the access keeps listings; one that no longer reads is dropped and the base
// asked afresh.
bool list_base(const RepositoryAccess& access,
               const RetryPolicy& retry,
               std::size_t index,
               Listing& listing,
               bool use_kept = true)
{
  const auto& bases = access.base_urls;
  const bool last = index + 1 == bases.size();
  const auto [format, search_url] = get_repository_search_url(bases[index], access);
  // A folder holds a JSON index; S3 and HTML listings are HTTP(S) only.
  if (is_file_url(search_url) && format != ListingFormat::json_index) {
    QLOG_WARNING("{} is a folder: it is listed as a JSON index only", ShownUrl{search_url});
    return false;
  }
  QLOG_DEBUG("Checking Repository: {}", ShownUrl{search_url});

  ListingBudget budget;
  // An S3 listing may come in pages, which are not kept.
  KeptAnswer kept = use_kept && format != ListingFormat::s3_bucket
                        ? KeptAnswer(access, "listing", search_url, LISTING_BODY_LIMIT)
                        : KeptAnswer();
  bool reused = false;
  auto response = answer_listing(access, retry, index, search_url, budget, kept, listing, reused);
  if (!response) {
    return false;
  }
  if (!last && leaves_base(response->status, false)) {
    return false;
  }
  const long status = response->status;
  std::optional<HttpResponse> to_keep;
  if (kept.keeps() && !reused && is_success(status)) {
    to_keep = *response;
  }
  bool readable = true;
  if (format == ListingFormat::s3_bucket) {
    listing.extracted.clear();
    const S3Pages pages =
        take_s3_pages(access, retry, index, search_url, std::move(*response), budget, listing);
    if (pages == S3Pages::no_response) {
      return false;
    }
    readable = pages == S3Pages::complete;
    listing.names.assign(listing.extracted.begin(), listing.extracted.end());
  } else {
    readable = take_entries(listing, format, std::move(response->body));
  }
  // An error page is read like a listing all the same, but it does not say what the repository
  // holds: a proxy without a route, a server in trouble or a captive portal answers this way.
  listing.listed = readable && is_success(status);
  if (reused && !listing.listed) {
    QLOG_WARNING("The kept copy of the listing {} does not read: the base is asked afresh",
                 ShownUrl{search_url});
    kept.forget();
    drop_listing(listing);
    return list_base(access, retry, index, listing, false);
  }
  if (to_keep) {
    if (listing.listed) {
      kept.keep(*to_keep, kept_clock_now());
    } else {
      kept.forget();
    }
  }
  if (!listing.listed) {
    QLOG_DEBUG("No listing in the answer of {} (status {})", ShownUrl{search_url}, status);
  }
  order_newest_first(listing, format);
  return true;
}

// Keeps only the candidates the manifest names: a package it does not name is no release of the
// publisher's, whatever its signature (a signed old package under a newer name).
void keep_genuine(Listing& listing, const ReleaseManifest& manifest)
{
  std::unordered_set<std::string_view> named;
  for (const ManifestPackage& package : manifest.packages) {
    named.insert(package.name);
  }
  std::erase_if(listing.newest_first, [&](std::size_t i) {
    const std::string name = package_file_name(std::string(listing.versions[i]));
    if (named.contains(name)) {
      return false;
    }
    QLOG_DEBUG("Passing over {}: the release manifest does not name it", ShownText{name});
    return true;
  });
}

// After a base's listing, its release manifest: true when the listing stands (filtered to what a
// manifest names), false when the next base is to be asked.
bool judge_release(const RepositoryAccess& access,
                   const RetryPolicy& retry,
                   std::size_t index,
                   Listing& listing)
{
  if (!listing.listed) {
    return true;
  }
  ReleaseVerdict verdict = check_release(access, retry, index, listing.kept_fresh);
  switch (verdict.kind) {
  case ReleaseVerdict::Kind::not_offered:
    return true;
  case ReleaseVerdict::Kind::accepted:
    keep_genuine(listing, *verdict.manifest);
    listing.manifest = std::move(verdict.manifest);
    return true;
  case ReleaseVerdict::Kind::expired:
    if (listing.expired_note.empty()) {
      listing.expired_note = verdict.note;
    }
    break;
  case ReleaseVerdict::Kind::refused:
  case ReleaseVerdict::Kind::no_response:
    break;
  }
  drop_listing(listing);
  return false;
}

// The listing of the first base that answers, trying repository_base_url and then each mirror.
void list_packages(const RepositoryAccess& access, const RetryPolicy& retry, Listing& listing)
{
  const auto& bases = access.base_urls;
  for (std::size_t index = 0; index < bases.size(); ++index) {
    listing.base = index;
    if (list_base(access, retry, index, listing) && judge_release(access, retry, index, listing)) {
      if (listing.listed) {
        listing.expired_note.clear();
      }
      return;
    }
    if (index + 1 < bases.size()) {
      log_moving_on(bases, index, "The listing");
    }
  }
}

// What the listing offers of `version`: with a manifest, what the package must be.
RemoteNewest offer_of(const Listing& listing, std::optional<std::string> version)
{
  RemoteNewest offer;
  offer.version = std::move(version);
  offer.listed = listing.listed;
  offer.base = listing.base;
  if (offer.version && listing.manifest) {
    offer.package = manifest_entry(*listing.manifest, package_file_name(*offer.version));
  }
  offer.expired_manifest = listing.expired_note;
  return offer;
}

} // namespace

std::pair<ListingFormat, std::string> get_repository_search_url(const std::string& repository_base_url,
                                                                const RepositoryAccess& access)
{
  if (access.testing_mode) {
    return {ListingFormat::html_page, repository_base_url};
  }
  const std::string& endpoint_host = access.s3_endpoint_host;
  const std::string& endpoint_url = access.s3_endpoint_url;
  if ((!endpoint_host.empty() && repository_base_url.ends_with(endpoint_host)) ||
      (!endpoint_url.empty() && repository_base_url.starts_with(endpoint_url))) {
    return {ListingFormat::s3_bucket, repository_base_url + "?prefix=" + series_and_platform()};
  }
  return {ListingFormat::json_index, repository_base_url + "/" + series_and_platform() + "/index.json"};
}

RemoteNewest
check_remote_version(const RepositoryAccess& access, const std::string& version, const RetryPolicy& retry)
{
  Listing listing;
  list_packages(access, retry, listing);
  const auto entries = listing.entries_newest_first();
  const std::string expected = access.testing_mode ? package_file_name(version) : repository_key(version);
  if (std::find(entries.begin(), entries.end(), expected) != entries.end()) {
    return offer_of(listing, version);
  }
  return offer_of(listing, std::nullopt);
}

RemoteNewest check_remote_newest(const RepositoryAccess& access, const RetryPolicy& retry)
{
  Listing listing;
  list_packages(access, retry, listing);
  const auto entries = listing.entries_newest_first();
  if (entries.empty()) {
    return offer_of(listing, std::nullopt);
  }
  QLOG_DEBUG("Available quarzel files: {}", ShownList{entries});
  QLOG_DEBUG("quarzel file: {}", ShownText{entries.front()});
  return offer_of(listing, std::string(listing.versions[listing.newest_first.front()]));
}

bool show_quarzel_versions(const RepositoryAccess& access, const RetryPolicy& retry)
{
  // One line per entry, handed over in pieces of about 64 KiB: thousands of versions are a few
  // writes, not thousands, and never a second copy of them all.
  Listing listing;
  list_packages(access, retry, listing);
  if (!listing.expired_note.empty()) {
    cli_output(listing.expired_note, true, Color::yellow);
  }
  if (listing.newest_first.empty()) {
    return listing.listed;
  }
  constexpr std::size_t piece_size = 64 * 1024;
  std::string lines;
  lines.reserve(piece_size);
  for (const std::size_t i : listing.newest_first) {
    // A candidate's version is digits and dots: nothing in it needs escaping.
    const std::string_view version = listing.versions[i];
    if (!lines.empty() && lines.size() + version.size() >= piece_size) {
      cli_output(lines); // which ends the piece's last line
      lines.clear();
    } else if (!lines.empty()) {
      lines.push_back('\n');
    }
    lines.append(version);
  }
  cli_output(lines);
  return true;
}

} // namespace quarzel
