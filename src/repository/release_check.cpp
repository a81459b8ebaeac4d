#include "repository/release_check.h"

#include "authenticity/signature.h"
#include "common/certificates.h"
#include "common/cli_output.h"
#include "common/constants.h"
#include "common/display_text.h"
#include "common/logging.h"
#include "common/utc_time.h"
#include "platform/system_info.h"
#include "repository/file_transfer.h"
#include "repository/kept_answer.h"
#include "repository/package_download.h"
#include "repository/repository_bases.h"
#include "store/release_serials.h"

namespace quarzel {

namespace {

using Kind = ReleaseVerdict::Kind;

std::string series_and_platform()
{
  return this_release_series();
}

std::string option_named(std::size_t index)
{
  return index == 0 ? "repository_base_url" : "repository_mirror_urls";
}

// The base is passed over as if it gave no listing; the hint says why.
ReleaseVerdict refuse(const std::string& why, const RetryPolicy& retry)
{
  tell_or_log(retry, "Hint: " + why);
  return {Kind::refused, std::nullopt, why};
}

std::optional<AcceptedRelease> accepted_before(const ReleaseTrust& trust)
{
  if (trust.serials_dir.empty()) {
    return std::nullopt;
  }
  const auto releases = read_accepted_releases(trust.serials_dir);
  if (!releases) {
    QLOG_WARNING("The serials of the release manifests accepted before cannot be read: {}",
                 ShownText{releases.error()});
    return std::nullopt;
  }
  const auto found = releases->find(series_and_platform());
  if (found == releases->end()) {
    return std::nullopt;
  }
  return found->second;
}

// The fingerprint of the key that verifies `signature` for `text`, or nothing.
std::optional<std::string>
verifying_key(const std::string& text, const std::string& signature, const PublicKeys& keys)
{
  for (const PublicKey& key : keys) {
    if (verify_detached_signature(text, signature, key)) {
      return key.fingerprint();
    }
  }
  return std::nullopt;
}

// Whether a kept manifest and signature would still pass as they did when they arrived: verified
// by a bundled key, readable, of this series and platform, and no older than the serial accepted.
// One that would not is no copy to ask about: the base is asked for the manifest afresh.
bool kept_copy_passes(const std::string& manifest_text,
                      const std::string& signature,
                      const ReleaseTrust& trust,
                      const std::optional<AcceptedRelease>& before)
{
  if (!verifying_key(manifest_text, signature, trust.keys)) {
    return false;
  }
  const auto manifest = read_release_manifest(manifest_text);
  return manifest && manifest->series == BOOTSTRAP_VERSION() && manifest->platform == THIS_PLATFORM() &&
         (!before || manifest->serial >= before->serial);
}

std::chrono::sys_seconds now()
{
  return std::chrono::sys_seconds(std::chrono::seconds(floor_seconds(platform::wall_clock_now())));
}

// Judges a manifest text and its signature from the base at `index` under the access's trust:
// verified, readable, of this series and platform, no replay, not expired over http(s); records the
// serial of one accepted.
ReleaseVerdict judge_manifest(const std::string& text,
                              const std::string& signature,
                              const RepositoryAccess& access,
                              const RetryPolicy& retry,
                              std::size_t index,
                              const std::optional<AcceptedRelease>& before,
                              const std::string& unusable)
{
  const ReleaseTrust& trust = *access.release;
  const std::string& base = access.base_urls[index];
  const std::string shown_base = display_url(base);
  const auto key = verifying_key(text, signature, trust.keys);
  if (!key) {
    return refuse(unusable + "its signature does not verify with a bundled key", retry);
  }
  auto manifest = read_release_manifest(text);
  if (!manifest) {
    return refuse(unusable + manifest.error(), retry);
  }
  if (manifest->series != BOOTSTRAP_VERSION() || manifest->platform != THIS_PLATFORM()) {
    return refuse(unusable + "it names " + manifest->series + "/" + manifest->platform + ", not " +
                      series_and_platform(),
                  retry);
  }
  if (before && manifest->serial < before->serial) {
    const std::string line =
        "The release manifest of " + shown_base + " has the serial " + std::to_string(manifest->serial) +
        ", below the serial " + std::to_string(before->serial) + " accepted before for " +
        series_and_platform() +
        ": the base may be a mirror that is behind, or someone replaying an old state of "
        "the repository; it is not used";
    tell_or_log(retry, line, Color::yellow);
    return {Kind::refused, std::nullopt, line};
  }
  QLOG_INFO("The release manifest of {} (serial {}) verifies with the public key {}",
            ShownUrl{base},
            manifest->serial,
            *key);
  if (manifest->expires <= now()) {
    const std::string note = "The release manifest of " + shown_base + " expired at " +
                             utc_time_text(manifest->expires).value_or("?") +
                             ": no version is chosen or installed from it";
    if (!is_file_url(base)) {
      QLOG_WARNING("{}", note);
      return {Kind::expired, std::nullopt, note};
    }
    // A folder is the administrator's to keep: its expiry is told, not enforced.
    const std::string told = "The release manifest of " + shown_base + " expired at " +
                             utc_time_text(manifest->expires).value_or("?") +
                             " (a folder: it is used all the same)";
    tell_or_log(retry, told, Color::yellow);
  }
  std::error_code ec;
  if (trust.record && std::filesystem::is_directory(trust.serials_dir, ec) &&
      (!before || before->serial < manifest->serial || before->key != *key)) {
    if (const auto recorded =
            record_accepted_release(trust.serials_dir, series_and_platform(), {manifest->serial, *key});
        !recorded) {
      QLOG_WARNING("The serial of the release manifest cannot be kept: {}", ShownText{recorded.error()});
    }
  }
  return {Kind::accepted, std::move(*manifest), ""};
}

// The answer for the release manifest at `url` of the base at `index`: the kept copy while the
// base's listing was taken as kept, else the server's (a 304 to the kept copy's validators gives that
// copy; `reused` tells); nothing when the request got no answer, or one that sends the run to the
// next base.
std::optional<HttpResponse> answer_manifest(const RepositoryAccess& access,
                                            const RetryPolicy& retry,
                                            std::size_t index,
                                            const std::string& url,
                                            KeptAnswer& kept,
                                            bool listing_kept_fresh,
                                            std::int64_t asked_at,
                                            bool& reused)
{
  if (listing_kept_fresh && kept.has_copy()) {
    reused = true;
    return HttpResponse{200, {}, *kept.body(), ""};
  }
  const auto& bases = access.base_urls;
  HttpRequest request = request_through(access, url);
  request.max_body_bytes = RELEASE_MANIFEST_MAX_SIZE;
  request.time_limit = LISTING_AND_SIGNATURE_TIME_LIMIT;
  request.mirror = mirror_shown(bases, index);
  kept.ask_with_validators(request);
  auto got = http_get_retrying(request, retry);
  if (!got || (index + 1 < bases.size() && leaves_base(got->status, false) && got->status != 404)) {
    QLOG_DEBUG("No answer for the release manifest {}", ShownUrl{url});
    return std::nullopt;
  }
  reused = kept.take_not_modified(*got, asked_at);
  return std::move(*got);
}

} // namespace

std::string release_manifest_url(const std::string& base_url, bool testing_mode)
{
  return base_url + "/" + (testing_mode ? "" : series_and_platform() + "/") + RELEASE_MANIFEST_NAME;
}

ReleaseVerdict check_release(const RepositoryAccess& access,
                             const RetryPolicy& retry,
                             std::size_t index,
                             bool listing_kept_fresh)
{
  if (!access.release) {
    return {};
  }
  const ReleaseTrust& trust = *access.release;
  const auto& bases = access.base_urls;
  const std::string& base = bases[index];
  const std::string shown_base = display_url(base);
  const auto before = accepted_before(trust);
  const bool required = trust.required || before;
  const std::string url = release_manifest_url(base, access.testing_mode);

  // The manifest and signature kept from the last check: the manifest is asked about with its
  // validators (a 304 gives the kept pair), or taken as it is while the base's listing was.
  KeptAnswer kept(access, "manifest", url, RELEASE_MANIFEST_MAX_SIZE);
  KeptAnswer kept_signature(access, "signature", url + ".signature", SIGNATURE_BODY_LIMIT);
  if (kept.has_copy() && (!kept_signature.has_copy() ||
                          !kept_copy_passes(*kept.body(), *kept_signature.body(), trust, before))) {
    QLOG_WARNING("The kept copy of the release manifest {} does not pass: the base is asked for it afresh",
                 ShownUrl{url});
    kept.forget();
    kept_signature.forget();
  }
  const std::int64_t asked_at = kept_clock_now();
  bool reused = false;
  auto got = answer_manifest(access, retry, index, url, kept, listing_kept_fresh, asked_at, reused);
  if (!got) {
    return {Kind::no_response, std::nullopt, ""};
  }
  const HttpResponse& answer = *got;
  if (!is_success_status(answer.status)) {
    QLOG_DEBUG("No release manifest at {} (HTTP {})", ShownUrl{url}, answer.status);
    kept.forget();
    kept_signature.forget();
    if (!required) {
      return {};
    }
    const std::string why = before ? "one was accepted before for " + series_and_platform() + " (serial " +
                                         std::to_string(before->serial) +
                                         "), so every base must offer one from then on"
                                   : "release_manifest = required";
    return refuse(shown_base + " (" + option_named(index) + ") offers no release manifest at " +
                      display_url(url) + ", and " + why + ": it is not used",
                  retry);
  }
  const std::string unusable =
      shown_base + " (" + option_named(index) + ") offers a release manifest that cannot be used: ";
  const auto signature =
      reused ? Expected<std::string, PackageRequestFailure>(*kept_signature.body())
             : fetch_signature(url + ".signature", access, BaseAttempt{mirror_shown(bases, index)}, retry);
  if (!signature) {
    return refuse(unusable + "its signature cannot be had (" + signature.error().description + ")", retry);
  }
  // A manifest that passes below is kept with its signature for the next check; one that does not
  // is no copy to keep.
  ReleaseVerdict verdict = judge_manifest(answer.body, *signature, access, retry, index, before, unusable);
  if (reused) {
    return verdict;
  }
  if (verdict.kind == Kind::accepted || verdict.kind == Kind::expired) {
    kept.keep(answer, asked_at);
    kept_signature.keep_beside(*signature, asked_at);
  } else {
    kept.forget();
    kept_signature.forget();
  }
  return verdict;
}

} // namespace quarzel
