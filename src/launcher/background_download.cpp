#include "launcher/background_download.h"

#include "common/constants.h"
#include "common/logging.h"
#include "common/text.h"
#include "launcher/context.h"
#include "launcher/settings.h"
#include "launcher/upgrade_strategies.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "repository/listing.h"
#include "store/version_store.h"

#include <nlohmann/json.hpp>

namespace quarzel {

namespace {

// Names of the payload's fields; the payload only ever travels between two starts of one
// executable, so it carries no version of its own.
constexpr const char* k_version = "version";
constexpr const char* k_repository_base_url = "repository_base_url";
constexpr const char* k_log_file = "log_file";
constexpr const char* k_log_level = "log_level";
constexpr const char* k_proxies = "proxies";
constexpr const char* k_http = "http";
constexpr const char* k_https = "https";
constexpr const char* k_lock_wait_ms = "lock_wait_ms";
constexpr const char* k_max_package_size = "max_package_size";
constexpr const char* k_mirror_urls = "mirror_urls";
constexpr const char* k_first_base = "first_base";
constexpr const char* k_testing_mode = "testing_mode";
constexpr const char* k_download_dir = "download_dir";
constexpr const char* k_public_keys = "public_keys";
constexpr const char* k_ca_bundle = "ca_bundle";
constexpr const char* k_package = "package";
constexpr const char* k_name = "name";
constexpr const char* k_size = "size";
constexpr const char* k_sha256 = "sha256";
constexpr const char* k_list_first = "list_first";
constexpr const char* k_s3_endpoint_host = "s3_endpoint_host";
constexpr const char* k_s3_endpoint_url = "s3_endpoint_url";
constexpr const char* k_release_manifest_required = "release_manifest_required";

// A path as hex digits of its UTF-8 form (its bytes as they are on POSIX): JSON text takes only
// valid UTF-8, which a POSIX path need not be.
std::string path_as_hex(const std::filesystem::path& path)
{
  const std::u8string bytes = path.u8string();
  return hex_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::filesystem::path path_from_hex(const std::string& hex, const char* what)
{
  const auto bytes = bytes_from_hex(hex);
  if (!bytes) {
    throw Error(std::string("The background download was given an unreadable ") + what);
  }
  return std::filesystem::path(std::u8string(bytes->begin(), bytes->end()));
}

// The keys as start-up accepted them: the texts were read and checked there.
PublicKeys keys_of(const std::vector<std::string>& texts)
{
  PublicKeys keys;
  for (const std::string& text : texts) {
    keys.push_back(PublicKey::from_pkcs1_pem(text));
  }
  return keys;
}

// A manifest entry as serialise wrote it.
ManifestPackage package_of(const nlohmann::json& fields)
{
  ManifestPackage package{fields.at(k_name).get<std::string>(), fields.at(k_size).get<std::uint64_t>(), {}};
  const auto digest = bytes_from_hex(fields.at(k_sha256).get<std::string>());
  if (!digest || digest->size() != package.sha256.size()) {
    throw Error("The background download was given an unreadable package digest");
  }
  std::copy(digest->begin(), digest->end(), package.sha256.begin());
  return package;
}

} // namespace

DownloadRequest download_request(const Settings& settings,
                                 const Options& options,
                                 const std::string& version,
                                 const RepositoryAccess& access,
                                 std::size_t listed_base,
                                 DownloadMode mode,
                                 std::optional<ManifestPackage> package)
{
  DownloadRequest request;
  request.version = version;
  request.access = access;
  request.start_base = listed_base;
  request.limits.max_package_size = options.max_package_size;
  request.download_dir = settings.store.directory();
  request.public_key_texts = settings.public_key_texts;
  request.public_keys = settings.public_keys;
  request.mode = mode;
  request.log_file = options.log_bootstrap_file;
  request.log_level = options.log_level;
  request.package = std::move(package);
  return request;
}

DownloadRequest
listing_download_request(const Settings& settings, const Options& options, const RepositoryAccess& access)
{
  DownloadRequest request = download_request(settings, options, "", access, 0, DownloadMode::background);
  request.list_first = true;
  return request;
}

namespace {

// The bases after the first: the payload names repository_base_url and the mirrors apart.
std::vector<std::string> mirrors_of(const RepositoryAccess& access)
{
  if (access.base_urls.empty()) {
    return {};
  }
  return {access.base_urls.begin() + 1, access.base_urls.end()};
}

} // namespace

std::string serialise_download_request(const DownloadRequest& request)
{
  nlohmann::json payload = {
      {k_version, request.version},
      {k_repository_base_url, request.access.base_urls.empty() ? std::string() : request.access.base_url()},
      {k_log_file, request.log_file},
      {k_log_level, request.log_level},
      {k_proxies, nullptr},
      {k_lock_wait_ms, request.limits.lock_wait.count()},
      {k_max_package_size, request.limits.max_package_size},
      {k_mirror_urls, mirrors_of(request.access)},
      {k_first_base, request.start_base},
      {k_testing_mode, request.access.testing_mode},
      {k_download_dir, path_as_hex(request.download_dir)},
      {k_public_keys, request.public_key_texts},
      {k_ca_bundle, nullptr},
  };
  if (request.access.proxies) {
    payload[k_proxies] = {{k_http, request.access.proxies->http}, {k_https, request.access.proxies->https}};
  }
  if (request.access.ca_bundle) {
    payload[k_ca_bundle] = path_as_hex(*request.access.ca_bundle);
  }
  payload[k_list_first] = request.list_first;
  payload[k_s3_endpoint_host] = request.access.s3_endpoint_host;
  payload[k_s3_endpoint_url] = request.access.s3_endpoint_url;
  payload[k_release_manifest_required] = request.access.release && request.access.release->required;
  payload[k_package] = nullptr;
  if (const auto& package = request.package) {
    payload[k_package] = {
        {k_name, package->name}, {k_size, package->size}, {k_sha256, sha256_hex(package->sha256)}};
  }
  return payload.dump();
}

DownloadRequest parse_download_request(std::string_view payload)
{
  try {
    const nlohmann::json fields = nlohmann::json::parse(payload);
    DownloadRequest request;
    request.mode = DownloadMode::background;
    request.version = fields.at(k_version).get<std::string>();
    request.access.base_urls = {fields.at(k_repository_base_url).get<std::string>()};
    request.log_file = fields.at(k_log_file).get<std::string>();
    request.log_level = fields.at(k_log_level).get<std::string>();
    if (const auto& proxies = fields.at(k_proxies); !proxies.is_null()) {
      request.access.proxies =
          Proxies{proxies.at(k_http).get<std::string>(), proxies.at(k_https).get<std::string>()};
    }
    request.limits.lock_wait =
        std::chrono::milliseconds(fields.at(k_lock_wait_ms).get<std::chrono::milliseconds::rep>());
    request.limits.max_package_size = fields.at(k_max_package_size).get<std::uint64_t>();
    for (auto& mirror : fields.at(k_mirror_urls).get<std::vector<std::string>>()) {
      request.access.base_urls.push_back(std::move(mirror));
    }
    request.start_base = fields.at(k_first_base).get<std::size_t>();
    request.access.testing_mode = fields.at(k_testing_mode).get<bool>();
    request.download_dir = path_from_hex(fields.at(k_download_dir).get<std::string>(), "download directory");
    request.public_key_texts = fields.at(k_public_keys).get<std::vector<std::string>>();
    if (const auto& ca_bundle = fields.at(k_ca_bundle); !ca_bundle.is_null()) {
      request.access.ca_bundle = path_from_hex(ca_bundle.get<std::string>(), "CA bundle");
    }
    if (const auto& package = fields.at(k_package); !package.is_null()) {
      request.package = package_of(package);
    }
    request.list_first = fields.at(k_list_first).get<bool>();
    request.access.s3_endpoint_host = fields.at(k_s3_endpoint_host).get<std::string>();
    request.access.s3_endpoint_url = fields.at(k_s3_endpoint_url).get<std::string>();
    if (request.list_first) {
      // The keys are the worker's to parse; the listing's manifests are judged with them.
      request.access.release =
          ReleaseTrust{fields.at(k_release_manifest_required).get<bool>(), {}, request.download_dir};
    }
    return request;
  } catch (const nlohmann::json::exception& e) {
    throw Error(std::string("The background download was given unreadable values: ") + e.what());
  }
}

namespace {

// For a request that lists first: the newest version the repository lists, when it is newer than
// the newest installed one, becomes the request's, with the base that listed it and what its
// release manifest names. False when there is nothing to download.
bool choose_from_listing(DownloadRequest& request)
{
  RetryPolicy retry;
  retry.tell_user = false;
  request.access.release->keys = request.public_keys;
  // The launch's check, carried on: asked with the kept copies' validators, as the launch asked.
  // The launch found the check due, so no max-age spares it the request.
  request.access.kept = KeptAnswers{request.download_dir, false};
  const RemoteNewest remote = check_remote_newest(request.access, retry);
  // The download's own requests look at no manifest: the listing judged them.
  request.access.release.reset();
  if (!remote.version) {
    QLOG_INFO("The repository gave the background download no version to fetch");
    return false;
  }
  const VersionStore store(request.download_dir);
  const std::string newest = newest_to_run(store, *remote.version);
  if (store.find(newest)) {
    QLOG_DEBUG("The newest version listed, {}, is installed", *remote.version);
    return false;
  }
  request.version = newest;
  request.start_base = remote.base;
  request.package = remote.package;
  return true;
}

} // namespace

int run_background_download(const std::string& payload)
{
  // A copy of the bootstrap may have been made while it heeded interrupts: they are the client's.
  platform::ignore_sigint();
  DownloadRequest request = parse_download_request(payload);
  request.public_keys = keys_of(request.public_key_texts);
  // The bootstrap that started it has set up the same log already.
  initialize_logging(BOOTSTRAP_LOGGER_NAME,
                     request.log_file,
                     request.log_level,
                     request.download_dir,
                     SkippedLogNotice::hidden);
  // Its client runs on the terminal: what became of the listing and the download is for the log
  // alone.
  if (!request.list_first || choose_from_listing(request)) {
    static_cast<void>(download_quarzel(request));
  }
  flush_logging();
  return 0;
}

// The worker ignores interrupts like the bootstrap (a copy of it, or a fresh start through the
// same start-up sequence) and never returns into run.
platform::ProcessId start_background_download(const DownloadRequest& request)
{
  // A log line still buffered would otherwise be written by both processes.
  flush_logging();
  const auto pid = platform::start_worker(serialise_download_request(request), run_background_download);
  platform::register_background_process(pid);
  return pid;
}

} // namespace quarzel
